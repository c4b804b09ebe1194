/*
 * Checks the hash against the separate b3sum program, against one fixed digest, and against itself
 * when the same data arrives in pieces. The comparisons with b3sum pass a generated pattern
 * through a temporary file and compare hex text; they are skipped where the program is absent. The
 * other two tests need no outside tool.
 */
#include "base/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"

namespace base::blake3 {
namespace {

// The official test vectors' input: bytes counting 0..250 over and over.
Bytes patron(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

// Runs the reference `b3sum` (a separate implementation) on `datos`; empty when absent.
std::string b3sum(const Bytes& datos, const std::string& opciones = "", const std::string& entrada = "") {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) return {};
  // The process id keeps test processes running at once apart. Calls within one process share the
  // path, so they must not overlap.
  auto ruta = std::filesystem::temp_directory_path() / ("b3-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(ruta, std::ios::binary).write(reinterpret_cast<const char*>(datos.data()), datos.size());
  // `entrada` is placed between single quotes and so must not contain one. printf adds no newline,
  // which would otherwise become part of the key.
  std::string orden = entrada.empty() ? "" : "printf '%s' '" + entrada + "' | ";
  orden += "b3sum --no-names " + opciones + " " + ruta.string();
  std::string salida = prueba::ejecutar(orden).salida;
  std::filesystem::remove(ruta);
  while (!salida.empty() && salida.back() == '\n') salida.pop_back();
  return salida;
}

TEST(Blake3, EqualsB3sum) {
  // BLAKE3 splits its input into chunks of 1024 bytes, so 1025 is the first size here that needs a
  // second chunk.
  for (std::size_t n : {0u, 1024u, 1025u, 1u << 20, (1u << 20) * 3 + 1234}) {
    Bytes datos = patron(n);
    std::string esperado = b3sum(datos);
    if (esperado.empty()) GTEST_SKIP() << "b3sum not installed";
    EXPECT_EQ(hex(hash(datos)), esperado) << n;
  }
}

TEST(Blake3, KnownVectors) {
  EXPECT_EQ(hex(hash({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, KeyedEqualsTheReference) {
  const std::string clave_texto = "whats the Elvish word for friend";
  Clave clave;
  // The text has exactly 32 characters, the length of a BLAKE3 key.
  std::copy(clave_texto.begin(), clave_texto.end(), clave.begin());
  for (std::size_t n : {0u, 1u, 1023u, 1024u, 1025u, 8192u, 102400u}) {
    Bytes datos = patron(n);
    std::string esperado = b3sum(datos, "--keyed", clave_texto);
    if (esperado.empty()) GTEST_SKIP() << "b3sum not installed";
    EXPECT_EQ(hex(hash_con_clave(clave, datos)), esperado) << n;
  }
}

TEST(Blake3, StreamingInPiecesEqualsOneCall) {
  Bytes datos = patron(200000);
  Hasher h;
  std::size_t pos = 0;
  // The pieces end at 1, 64, 128, 193, 1193 and 5289 bytes, so the joins fall both on and off the
  // 64-byte block boundaries.
  for (std::size_t trozo : {1u, 63u, 64u, 65u, 1000u, 4096u}) {
    h.actualizar(VistaBytes(datos).subspan(pos, trozo));
    pos += trozo;
  }
  // Taking a digest midway must not disturb the state, because the same hasher goes on to the end
  // below.
  Digest parcial = h.finalizar();
  EXPECT_EQ(parcial, hash(VistaBytes(datos).first(pos)));
  h.actualizar(VistaBytes(datos).subspan(pos));
  EXPECT_EQ(h.finalizar(), hash(datos));
}

}  // namespace
}  // namespace base::blake3
