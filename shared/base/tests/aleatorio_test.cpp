#include "base/aleatorio.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <vector>

#include "base/chacha20.hpp"
#include "base/codificacion.hpp"

namespace {

using Valor = std::array<std::uint8_t, 32>;

Valor rapido() {
  Valor v{};
  base::llenar_aleatorio_rapido(v);
  return v;
}

TEST(ChaCha20, BlocksOfRfc8439) {
  struct Caso {
    base::chacha20::Llave llave;
    std::uint32_t contador;
    base::chacha20::Nonce nonce;
    std::string_view hex;
  };
  base::chacha20::Llave contigua{};
  for (std::size_t i = 0; i < contigua.size(); ++i) contigua[i] = static_cast<std::uint8_t>(i);
  const Caso casos[] = {
      // §2.3.2
      {contigua, 1, {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0},
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
      // A.1, test vector 1
      {{}, 0, {},
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
  };
  for (const auto& c : casos) {
    std::array<std::uint8_t, 64> salida{};
    base::chacha20::bloque(c.llave, c.contador, c.nonce, salida);
    EXPECT_EQ(base::hex(salida), c.hex);
  }
}

TEST(AleatorioRapido, FillsEveryLengthAndNeverRepeats) {
  // Lengths around the 992 bytes one refill leaves, and past several refills.
  for (const std::size_t largo : {1u, 31u, 32u, 33u, 991u, 992u, 993u, 5000u}) {
    std::vector<std::uint8_t> a(largo + 1, 0xAA), b(largo, 0);
    base::llenar_aleatorio_rapido(std::span(a).first(largo));
    base::llenar_aleatorio_rapido(b);
    EXPECT_EQ(a.back(), 0xAA) << largo;  // nothing past the end
    a.pop_back();
    if (largo >= 16) {
      EXPECT_NE(a, b) << largo;
    }
  }
}

TEST(AleatorioRapido, BytesAreEvenlySpreadAcrossReseeds) {
  // 512 KiB: past the bytes one key from the operating system gives. A stream that handed out
  // its zeroed key room, or one byte value more than its share, would stand out here.
  std::array<std::uint32_t, 256> cuenta{};
  std::array<std::uint8_t, 4096> trozo;
  for (int i = 0; i < 128; ++i) {
    base::llenar_aleatorio_rapido(trozo);
    for (const auto b : trozo) ++cuenta[b];
  }
  // 2048 expected for each value, a standard deviation of about 45.
  for (std::size_t v = 0; v < cuenta.size(); ++v) {
    EXPECT_GT(cuenta[v], 1800u) << v;
    EXPECT_LT(cuenta[v], 2300u) << v;
  }
}

TEST(AleatorioRapido, ThreadsAndForkedChildrenDrawStreamsOfTheirOwn) {
  const Valor aqui = rapido();  // this thread's stream is seeded before the fork
  Valor otro_hilo{};
  std::thread([&] { otro_hilo = rapido(); }).join();
  EXPECT_NE(aqui, otro_hilo);

  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    const Valor suyo = rapido();
    const bool escrito = ::write(tubo[1], suyo.data(), suyo.size()) == static_cast<ssize_t>(suyo.size());
    ::_exit(escrito ? 0 : 1);
  }
  ::close(tubo[1]);
  Valor del_hijo{};
  EXPECT_EQ(::read(tubo[0], del_hijo.data(), del_hijo.size()), static_cast<ssize_t>(del_hijo.size()));
  ::close(tubo[0]);
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
  EXPECT_NE(del_hijo, rapido());  // the parent's next bytes, which a copied stream would repeat
}

}  // namespace
