// Hostile bytes: random and mutated packs, indexes and journals, and random payloads for both
// decoders, give error values or skipped stretches, never a crash (run it under ASan/UBSan).
#include <gtest/gtest.h>

#include <random>

#include "ayuda.hpp"

namespace dorsk_store::paquetes {
namespace {

using base::prueba::CarpetaTemporal;
using namespace prueba;

std::string azar_de(std::mt19937& g, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// Opens the store and reads everything it lists; only crashes fail.
void abrir_y_leer_todo(const std::filesystem::path& dir) {
  auto p = Paquetes::abrir(dir);
  if (!p) return;
  for (const Clave& k : (*p)->claves_desde(std::nullopt, 100000)) (void)(*p)->leer_hondo(k);
  (void)(*p)->escribir(clave(12345), ruido(300, 1));
  (void)(*p)->bajar_a_disco();
}

TEST(Hostil, RandomAndMutatedFiles) {
  std::mt19937 g(7);
  CarpetaTemporal base_;
  // A real store to mutate: two sealed packs and an active one with checkpoint and journal rows.
  {
    auto p = abrir(base_ / "s", {.tope_paquete = 3000});
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(p->escribir_con_base(clave(i), ruido(100 + i, i % 5), clave(i ? i - 1 : 0)).ok());
    }
    ASSERT_TRUE(p->bajar_a_disco().ok());
  }
  std::vector<std::filesystem::path> archivos;
  for (const auto& e : std::filesystem::directory_iterator(base_ / "s")) archivos.push_back(e.path().filename());
  for (int ronda = 0; ronda < 60; ++ronda) {
    CarpetaTemporal t;
    std::filesystem::copy(base_ / "s", t / "s");
    const auto& victima = archivos[g() % archivos.size()];
    std::string bytes = base::prueba::leer_todo(t / "s" / victima);
    switch (ronda % 4) {
      case 0:  // flip a few bytes
        for (int k = 0; k < 1 + int(g() % 8) && !bytes.empty(); ++k) bytes[g() % bytes.size()] ^= char(1 + g() % 255);
        break;
      case 1:  // cut short
        bytes.resize(bytes.empty() ? 0 : g() % bytes.size());
        break;
      case 2:  // all random, of a plausible length
        bytes = azar_de(g, g() % 4000);
        break;
      case 3:  // a valid-looking header with a hostile length or location
        if (bytes.size() >= 12) {
          for (int k = 4; k < 12; ++k) bytes[k] = char(0xff);
        }
        break;
    }
    base::prueba::escribir(t / "s" / victima, bytes);
    abrir_y_leer_todo(t / "s");
  }
}

TEST(Hostil, IndexesThatPointAnywhere) {
  CarpetaTemporal t;
  {
    auto p = abrir(t.ruta(), {.tope_paquete = 500});
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(p->escribir(clave(i), ruido(300, i)).ok());
  }
  // Rows of a valid index (good CRC) with offsets and lengths past the end, into headers, huge.
  std::vector<Fila> filas{{clave(100), {0, 0, 10}},
                          {clave(101), {44, 0, 4000000000u}},
                          {clave(102), {~0ull - 10, 0, 100}},
                          {clave(103), {50, 0, 300}},
                          {clave(104), {~0ull - 10, 0, 100}}};
  ASSERT_TRUE(escribir_idx(t / "00000000.idx", filas).ok());
  auto p = abrir(t.ruta(), {.tope_paquete = 500});
  for (int i = 100; i < 105; ++i) EXPECT_FALSE(p->leer_hondo(clave(i)).ok()) << i;
}

TEST(Hostil, JournalRowsWhoseEndWrapsAroundAreDropped) {
  CarpetaTemporal t;
  {
    auto p = abrir(t.ruta());
    ASSERT_TRUE(p->escribir(clave(0), ruido(100, 0)).ok());
    ASSERT_TRUE(p->bajar_a_disco().ok());
  }
  // desde + largo wraps to 90, inside the pack: the row must not be believed.
  ASSERT_TRUE(reescribir_diario(t / "00000000.diario", std::vector<Fila>{{clave(7), {~0ull - 9, 0, 100}}}).ok());
  auto p = abrir(t.ruta());
  EXPECT_FALSE(p->ubicar(clave(7)));
  EXPECT_EQ(leer(*p, clave(0)), ruido(100, 0));
}

TEST(Hostil, RandomPayloadsForBothDecoders) {
  std::mt19937 g(11);
  const base::Bytes base_valor = ruido(500, 3);
  const LectorBase lector = [&](const Clave&, std::uint32_t) {
    return base::Resultado<std::optional<base::Bytes>, ErrorPaquete>(std::optional(base_valor));
  };
  const base::Bytes bueno = guardado(base::Bytes(4000, 'x'), 3).propio;
  const base::Bytes delta_bueno = *delta(base::Bytes(4000, 'y'), clave(1), base_valor, 1, 3);
  for (int i = 0; i < 3000; ++i) {
    base::Bytes p;
    if (i % 3 == 0) {
      const std::string s = azar_de(g, g() % 200);
      p.assign(s.begin(), s.end());
    } else {
      p = i % 3 == 1 ? bueno : delta_bueno;
      for (int k = 0; k < 1 + int(g() % 4); ++k) p[g() % p.size()] ^= std::uint8_t(1 + g() % 255);
    }
    (void)descomprimir(p);
    (void)resolver_delta(p, 0, lector);
  }
}

}  // namespace
}  // namespace dorsk_store::paquetes
