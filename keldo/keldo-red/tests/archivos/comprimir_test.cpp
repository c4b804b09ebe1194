/*
 * Checks how a content coding is chosen from a request header, how the entity tag changes with it,
 * and what the encoders write. Compressed output goes to a temporary folder, where the gzip and
 * zstd command line programs must accept it and give back the same bytes, so both have to be
 * installed. Two further tests look at the first bytes of each format directly.
 */
#include "keldo_red/comprimir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "carpeta_temporal.hpp"

namespace keldo_red::comprimir {
namespace {

constexpr Codificacion Z = Codificacion::Zstd;
constexpr Codificacion G = Codificacion::Gzip;

TEST(Negociar, OfferedOrderAndQValues) {
  struct Caso {
    std::string_view cabecera;
    std::vector<Codificacion> ofrecidas;
    std::optional<Codificacion> elegida;
  };
  // The answer is the first entry of `ofrecidas` that the header accepts, so a q-value only
  // matters as zero or above zero. In "*;q=0.1, zstd;q=0" zstd is refused by its own item, then
  // gzip, which has none, takes the wildcard's 0.1 and is chosen. Negative and NaN values refuse
  // too, but text that is not a number is passed over as if no q were given.
  for (const Caso& c : std::initializer_list<Caso>{
           {"gzip, deflate, br", {Z, G}, G},
           {"zstd;q=1.0, gzip;q=0.5", {G, Z}, G},  // offered order wins over q-values
           {"zstd;q=1.0, gzip;q=0.5", {Z, G}, Z},
           {"*;q=0.1, zstd;q=0", {Z, G}, G},       // refused by name, gzip through the wildcard
           {"zstd;q=0, *", {Z}, std::nullopt},     // a wildcard never overrides a refusal by name
           {"*", {Z, G}, Z},
           {"*;q=0", {Z, G}, std::nullopt},
           {"*;q=0, *", {G}, G},                   // the later wildcard counts
           {"*, *;q=0", {G}, std::nullopt},
           {"GZIP", {Z, G}, G},
           {"  Gzip ; q=0.2 ", {G}, G},
           {"gzip;q=0", {G}, std::nullopt},
           {"gzip;q=0.000", {G}, std::nullopt},
           {"gzip;q=-1", {G}, std::nullopt},
           {"gzip;q=abc", {G}, G},
           {"gzip;level=9", {G}, G},
           {"gzip;Q=0", {G}, G},                   // only a lower-case q is a q-value
           {"gzip;q=abc;q=0", {G}, std::nullopt},  // the first q= that parses decides
           {"gzip;q=0;q=1", {G}, std::nullopt},
           {"gzip;q=", {G}, G},
           {"gzip; q = 0", {G}, G},                // "q " is not "q="
           {"gzip;q= 0 ", {G}, std::nullopt},
           {"gzip;q=+0.5", {G}, G},
           {"gzip;q=1e-400", {G}, std::nullopt},   // rounds to zero
           {"gzip;q=nan", {G}, std::nullopt},
           {"gzip;q=inf", {G}, G},
           {"", {Z, G}, std::nullopt},
           {"identity", {Z, G}, std::nullopt},
           {"x-gzip, deflate, br", {Z, G}, std::nullopt},
           {"gzip", {}, std::nullopt},
           {",,gzip,", {G}, G},
           {"gzip;q=0, gzip", {G}, std::nullopt},  // the first item naming the coding decides
       }) {
    EXPECT_EQ(negociar(c.cabecera, c.ofrecidas), c.elegida) << "«" << c.cabecera << "»";
  }
}

TEST(EtagVariante, WeakTagPerCoding) {
  // The compressed bytes differ from the plain ones, so each coding needs a tag of its own.
  // Prefixes and quotes are stripped first, even when doubled, and the result is weak even for a
  // strong tag.
  EXPECT_EQ(etag_variante("W/\"1f4c8\"", G), "W/\"1f4c8-gzip\"");
  EXPECT_EQ(etag_variante("\"0123abcd\"", Z), "W/\"0123abcd-zstd\"");
  EXPECT_EQ(etag_variante("W/W/\"\"x\"\"", G), "W/\"x-gzip\"");
  EXPECT_EQ(token(Z), "zstd");
  EXPECT_EQ(token(G), "gzip");
}

// Bodies that stress the encoders differently: nothing, a little, repetitive text, and noise
// larger than the starting output buffer.
std::vector<std::string> cuerpos() {
  std::string html;
  while (html.size() < 300000) html += "<li><a href=\"/entrada/" + std::to_string(html.size()) + "\">entrada</a></li>\n";
  std::string ruido(200000, '\0');
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 g(7);
  for (char& c : ruido) c = static_cast<char>(g());
  // The empty body matters: it still has to become a stream that the tools accept.
  return {"", "a", html, ruido};
}

TEST(Comprimir, OutputPassesTheRealToolsAndRoundTrips) {
  CarpetaTemporal tmp;
  struct Herramienta {
    Codificacion c;
    const char* programa;
  };
  for (const Herramienta h : {Herramienta{G, "gzip"}, Herramienta{Z, "zstd"}}) {
    int i = 0;
    for (const std::string& cuerpo : cuerpos()) {
      auto r = comprimir(base::vista(cuerpo), h.c);
      ASSERT_TRUE(r.ok());
      // The counter keeps names apart within one tool and the suffix between tools. gzip also
      // needs the suffix, since it skips files whose ending it does not know.
      const std::string nombre = "c" + std::to_string(i++) + (h.c == G ? ".gz" : ".zst");
      const auto archivo = tmp.escribir(nombre, base::como_texto(*r));
      const std::string prueba = std::string(h.programa) + " -q -t " + archivo.string();
      EXPECT_EQ(std::system(prueba.c_str()), 0) << prueba;
      const auto salida = tmp.ruta() / (nombre + ".out");
      const std::string descomprimir =
          std::string(h.programa) + " -q -d -c " + archivo.string() + " > " + salida.string();
      // A failure here ends the test, because the output file would not be worth comparing. A
      // program that is not installed also ends up here, as the shell then returns a non-zero
      // status.
      ASSERT_EQ(std::system(descomprimir.c_str()), 0) << descomprimir;
      EXPECT_EQ(leer_todo(salida), cuerpo) << nombre;
    }
  }
}

TEST(Comprimir, GzipHeaderIsFixed) {
  auto r = comprimir(base::vista("hola hola hola"), G);
  ASSERT_TRUE(r.ok());
  // A gzip header has ten bytes. The check must stop the test, since eight of them are copied
  // next; the last two, extra flags and operating system, are left out of the comparison.
  ASSERT_GE(r->size(), 10u);
  // Magic, deflate, no flags (no name, no comment), modification time 0.
  const std::vector<uint8_t> cabecera(r->begin(), r->begin() + 8);
  EXPECT_EQ(cabecera, (std::vector<uint8_t>{0x1f, 0x8b, 8, 0, 0, 0, 0, 0}));
}

TEST(Comprimir, ZstdIsOneFrame) {
  auto r = comprimir(base::vista(std::string(100000, 'x')), Z);
  ASSERT_TRUE(r.ok());
  const std::vector<uint8_t> magia(r->begin(), r->begin() + 4);
  EXPECT_EQ(magia, (std::vector<uint8_t>{0x28, 0xb5, 0x2f, 0xfd}));
  // 100000 equal bytes must shrink to under 100, which output that merely stored them could not
  // do.
  EXPECT_LT(r->size(), 100u);
}

}  // namespace
}  // namespace keldo_red::comprimir
