/*
 * Pins the stored form of objects, trees and conflict values byte by byte, along with the error
 * text for malformed input. Some tests encode through the library and then cut or alter the
 * result; others write the bytes by hand where the library would refuse to. The ids are filled
 * with a single repeated byte, so that they are easy to tell apart, and need not name real
 * objects.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/binario.hpp"
#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "format/cable.hpp"
#include "format/grafo.hpp"
#include "format/tipos.hpp"

namespace {

using format::ErrorFormato;
using format::cable::Id;
using format::grafo::Arbol;
using format::grafo::EntradaArbol;
using format::grafo::TerminoConflicto;
using format::grafo::TipoEntrada;
using format::grafo::ValorConflictuado;
using format::tipos::Objeto;

Id id_de(std::uint8_t b) {
  Id id;
  id.fill(b);
  return id;
}

// Decodes the object's bytes again, so the names checked are those that were stored, in stored
// order.
std::vector<std::string> nombres(const Objeto& arbol) {
  auto a = Arbol::deserializar(arbol.bytes);
  EXPECT_TRUE(a.ok());
  std::vector<std::string> n;
  for (const auto& e : a->entradas) n.push_back(e.nombre);
  return n;
}

TEST(Objeto, EncodesAsItsTableSays) {
  Objeto abc{base::Bytes{'a', 'b', 'c'}, {}};
  // 03 is the length, 61 62 63 the text abc, and 00 the count of references.
  EXPECT_EQ(base::hex(abc.serializar()), "0361626300");
  Objeto con_refs{{}, {id_de(1), id_de(2)}};
  const base::Bytes b = con_refs.serializar();
  // One byte for the length 0, one for the count 2, then two ids of 32 bytes.
  ASSERT_EQ(b.size(), 2u + 64u);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(Objeto::deserializar(b).valor(), con_refs);
}

TEST(Objeto, DecodingIgnoresTrailingBytesAndRefusesShortOnes) {
  base::Bytes b = Objeto{base::Bytes{'x'}, {id_de(7)}}.serializar();
  base::Bytes mas = b;
  mas.push_back(0xFF);
  EXPECT_EQ(Objeto::deserializar(mas)->refs.size(), 1u);
  // The encoding has 35 bytes: a length, the x, a count and one id. Cutting it at any of the
  // lengths 0 to 34 must fail.
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto r = Objeto::deserializar(base::VistaBytes(b).first(n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(format::mensaje(r.error()), "objeto :: deserializacion fallida");
  }
}

TEST(Arbol, EmptyTreeIsFourBytes) {
  auto o = format::grafo::objeto_arbol({});
  ASSERT_TRUE(o.ok());
  // The tree itself is two bytes, version 1 and count 0. The object around it adds the length 02
  // in front and 00 references behind, which makes the four.
  EXPECT_EQ(base::hex(o->bytes), "0100");
  EXPECT_TRUE(o->refs.empty());
  EXPECT_EQ(base::hex(o->serializar()), "02010000");
}

TEST(Arbol, SortsNamesByBytesWhateverTheInputOrder) {
  std::vector<EntradaArbol> entradas = {{"b", TipoEntrada::Archivo, id_de(1)},
                                        {"a", TipoEntrada::Archivo, id_de(2)},
                                        {"ab", TipoEntrada::Subarbol, id_de(3)},
                                        {"Zeta", TipoEntrada::Archivo, id_de(4)},
                                        {"\xC3\xA9", TipoEntrada::Archivo, id_de(5)}};
  auto o = format::grafo::objeto_arbol(entradas);
  ASSERT_TRUE(o.ok());
  // Z is 0x5A and sorts before a, 0x61; a comes before ab as its prefix; the accented letter
  // starts with 0xC3 and comes last only when bytes compare as unsigned.
  EXPECT_EQ(nombres(*o), (std::vector<std::string>{"Zeta", "a", "ab", "b", "\xC3\xA9"}));
  EXPECT_EQ(o->refs, (std::vector<Id>{id_de(4), id_de(2), id_de(3), id_de(1), id_de(5)}));

  const Id primero = format::cable::hash(o->serializar());
  const auto por_id = [](const EntradaArbol& x, const EntradaArbol& y) { return x.id < y.id; };
  // next_permutation visits the full set of orders only from the lowest one, hence the sort by id
  // first. The five entries give 120 orders, and one hash must hold for them all.
  std::sort(entradas.begin(), entradas.end(), por_id);
  do {
    EXPECT_EQ(format::cable::hash(format::grafo::objeto_arbol(entradas)->serializar()), primero);
  } while (std::next_permutation(entradas.begin(), entradas.end(), por_id));
}

TEST(Arbol, KindTakesPartInTheId) {
  // Name and id are equal in both trees; the kind alone must change the hash.
  auto archivo = format::grafo::objeto_arbol({{"run", TipoEntrada::Archivo, id_de(9)}});
  auto ejecutable = format::grafo::objeto_arbol({{"run", TipoEntrada::Ejecutable, id_de(9)}});
  EXPECT_NE(format::cable::hash(archivo->serializar()), format::cable::hash(ejecutable->serializar()));
}

TEST(Arbol, RefusesNamesNoFolderHolds) {
  // The explicit length 3 keeps the NUL inside the string, which a plain literal would end at.
  for (std::string nombre : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                             std::string("a\0b", 3), std::string("\xFF")}) {
    auto o = format::grafo::objeto_arbol({{nombre, TipoEntrada::Archivo, id_de(1)}});
    ASSERT_FALSE(o.ok()) << nombre;
    EXPECT_EQ(format::mensaje(o.error()), "arbol :: serializacion fallida");

    // The same name written by someone else's encoder is refused on reading.
    base::binario::Escritor e;
    // Written field by field because objeto_arbol refuses the name: version, count, name length,
    // name, kind 0 and id. The name is the only thing wrong in it.
    e.varint(1);
    e.cuenta(1);
    e.varint(nombre.size());
    e.fijo(base::vista(nombre));
    e.varint(0);
    e.fijo(id_de(1));
    auto a = Arbol::deserializar(e.datos());
    ASSERT_FALSE(a.ok()) << nombre;
    EXPECT_EQ(format::mensaje(a.error()), "arbol :: deserializacion fallida");
  }
  // Three dots are an ordinary name, so the check must not refuse names merely for being made of
  // dots.
  EXPECT_TRUE(format::grafo::objeto_arbol({{"...", TipoEntrada::Archivo, id_de(1)}}).ok());
}

TEST(Arbol, RefusesTwoEntriesOfOneName) {
  // The two entries called a are apart in the input and differ in kind and id; sharing the name is
  // enough.
  auto o = format::grafo::objeto_arbol({{"a", TipoEntrada::Enlace, id_de(1)}, {"b", TipoEntrada::Archivo, id_de(2)},
                                        {"a", TipoEntrada::Subarbol, id_de(3)}});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(format::mensaje(o.error()), "arbol :: entrada repetida");
}

TEST(Arbol, RefusesKindAboveFourAndOtherVersions) {
  auto o = format::grafo::objeto_arbol({{"a", TipoEntrada::Conflictuado, id_de(1)}});
  base::Bytes b = o->bytes;
  EXPECT_TRUE(Arbol::deserializar(b).ok());
  b[4] = 5;  // 01 01 01 'a' kind
  EXPECT_EQ(format::mensaje(Arbol::deserializar(b).error()), "arbol :: deserializacion fallida");
  b = o->bytes;
  // Byte 0 is the version. The rest still decodes, so the version error is the one that shows.
  b[0] = 2;
  EXPECT_EQ(format::mensaje(Arbol::deserializar(b).error()), "arbol :: version de format desconocida");
}

TEST(Conflicto, CountsSidesAgainstBases) {
  const TerminoConflicto t{TipoEntrada::Archivo, id_de(1)};
  struct Caso {
    std::size_t lados, bases;
    std::string_view error;  // empty: accepted
  };
  for (const Caso& c : std::initializer_list<Caso>{{2, 1, ""},
                                                   {3, 2, ""},
                                                   {2, 2, "conflicto :: invariante impar violado"},
                                                   {1, 1, "conflicto :: invariante impar violado"},
                                                   {0, 0, "conflicto :: invariante impar violado"}}) {
    ValorConflictuado v;
    v.lados.assign(c.lados, t);
    // Absent bases count like present ones; only the sizes of the lists decide.
    v.bases.assign(c.bases, std::nullopt);
    auto r = ValorConflictuado::deserializar(v.serializar());
    if (c.error.empty()) {
      EXPECT_EQ(r.valor(), v);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(format::mensaje(r.error()), c.error);
    }
  }
}

TEST(Conflicto, ChecksTheVersionFirst) {
  // Version 2 followed by garbage: the version is what the reader reports.
  const base::Bytes b = {0x02, 0xFF, 0xFF};
  EXPECT_EQ(format::mensaje(ValorConflictuado::deserializar(b).error()), "conflicto :: version de format desconocida");
  // Version 1, two sides, the first present with kind 0, and then the input ends before its id.
  const base::Bytes truncado = {0x01, 0x02, 0x01, 0x00};
  EXPECT_EQ(format::mensaje(ValorConflictuado::deserializar(truncado).error()), "conflicto :: deserializacion fallida");
  // One side, present, with kind 7, above the highest kind of 4.
  const base::Bytes tipo_malo = {0x01, 0x01, 0x01, 0x07};
  EXPECT_EQ(format::mensaje(ValorConflictuado::deserializar(tipo_malo).error()), "conflicto :: deserializacion fallida");
}

TEST(Cable, HashEqualsB3sumOfTheEncoding) {
  base::prueba::CarpetaTemporal dir;
  Objeto o{base::Bytes{'h', 'o', 'l', 'a'}, {id_de(3)}};
  const base::Bytes b = o.serializar();
  auto ruta = dir.escribir("objeto", base::como_texto(b));
  // Compares with the b3sum tool, which must be installed where the test runs. Without names it
  // prints just the digest and a line break.
  auto salida = base::prueba::ejecutar("b3sum --no-names " + ruta.string());
  ASSERT_EQ(salida.codigo, 0);
  EXPECT_EQ(salida.salida, base::hex(format::cable::hash(b)) + "\n");
}

}  // namespace
