// The word index: tokenizer cases, postings and the exact bytes of the ".idx" file.
#include "keldo_core/busqueda.hpp"

#include <gtest/gtest.h>

namespace {

using namespace keldo_core::busqueda;
using V = std::vector<std::string>;

// Folding takes off accents and capitals but keeps letters such as ß and æ whole. A word needs at
// least two characters, not bytes: "don't" is cut at the apostrophe into "don" and "t", and the
// lone "t" is dropped, just as the 3 of "3.14" is.
TEST(Busqueda, PalabrasPlieganYCortan) {
  const std::pair<const char*, V> casos[] = {
      {"Ñandú ÉTÉ", {"nandu", "ete"}},
      {"Straße", {"straße"}},
      {"ÆON", {"æon"}},
      {"don't", {"don"}},
      {"e-mail", {"mail"}},
      {"a b c", {}},
      {"3.14", {"14"}},
      {"x1", {"x1"}},
      {"中文", {"中文"}},
      {"½² ab", {"½²", "ab"}},
      {"\xC4\xB0stanbul", {"stanbul"}},
      {"Café cafe", {"cafe", "cafe"}},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(palabras(texto), esperado) << texto;
}

TEST(Busqueda, EjemploDeUnDocumento) {
  auto i = Indice::nuevo("es");
  i.agregar({"/a/", "Hola", ""}, "Hola, mundo");
  const base::Bytes esperado = {0x01, 0x02, 0x65, 0x73, 0x01, 0x03, 0x2F, 0x61, 0x2F, 0x04, 0x48,
                                0x6F, 0x6C, 0x61, 0x00, 0x02, 0x04, 0x68, 0x6F, 0x6C, 0x61, 0x01,
                                0x00, 0x05, 0x6D, 0x75, 0x6E, 0x64, 0x6F, 0x01, 0x00};
  EXPECT_EQ(i.codificar(), esperado);
  EXPECT_EQ(ruta_indice("es"), "/pelmo-search/es.idx");
}

TEST(Busqueda, IndiceVacioYPublicaciones) {
  // With nothing added, the language is followed directly by two zero counts.
  EXPECT_EQ(Indice::nuevo("en").codificar(), (base::Bytes{1, 2, 'e', 'n', 0, 0}));
  auto i = Indice::nuevo("es");
  i.agregar({"/a/", "", ""}, "perro perro perro gato");
  i.agregar({"/b/", "", ""}, "perro raton");
  i.agregar({"/c/", "", ""}, "");
  // Postings hold each document once, numbered from 0 in the order of adding, so three "perro" in
  // the first text still give a single 0.
  EXPECT_EQ(i.palabras.at("perro"), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(i.palabras.at("raton"), (std::vector<std::uint32_t>{1}));
  // A document without words still takes a number, which keeps later numbers in step with the
  // list.
  EXPECT_EQ(i.documentos.size(), 3u);
}

}  // namespace
