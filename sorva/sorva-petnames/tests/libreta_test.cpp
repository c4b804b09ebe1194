/*
 * Checks the book through its public calls: naming and its refusals, the exact bytes written, and
 * the refusal of stored bytes that break the rules. Expected and faulty forms are put together by
 * hand, so the writer and reader are not merely compared with each other. Three fixed identities
 * serve all the tests.
 */
#include "sorva_petnames/libreta.hpp"

#include <gtest/gtest.h>

namespace {

using sorva_petnames::ErrorLectura;
using sorva_petnames::ErrorNombrar;
using sorva_petnames::IdentityId;
using sorva_petnames::Libreta;

// One repeated byte makes identities that differ from each other and are easy to spot in a dump.
IdentityId identidad(std::uint8_t n) {
  IdentityId id;
  id.bytes.fill(n);
  return id;
}

const IdentityId A = identidad(0xaa), B = identidad(0xbb), C = identidad(0xcc);

TEST(Libreta, NamesAreUniqueInBothDirections) {
  Libreta l;
  EXPECT_FALSE(l.nombre_de(A));
  ASSERT_TRUE(l.nombrar("ana", A).ok());
  ASSERT_TRUE(l.nombrar("anita", A).ok());  // a new name replaces the old one
  EXPECT_EQ(l.nombre_de(A), "anita");
  EXPECT_EQ(l.entradas().size(), 1u);

  // The refusal must name A as holder, leave "anita" with A, and leave B without a name.
  auto tomado = l.nombrar("anita", B);
  ASSERT_FALSE(tomado.ok());
  EXPECT_EQ(tomado.error().tipo, ErrorNombrar::Tipo::NameTaken);
  EXPECT_EQ(tomado.error().titular, A);
  EXPECT_EQ(l.entradas().at("anita"), A);
  EXPECT_FALSE(l.nombre_de(B));

  EXPECT_TRUE(l.nombrar("anita", A).ok());
  EXPECT_EQ(l.entradas().size(), 1u);
  // A refused rename keeps the identity's current name.
  ASSERT_TRUE(l.nombrar("bruno", B).ok());
  EXPECT_FALSE(l.nombrar("bruno", A).ok());
  EXPECT_EQ(l.nombre_de(A), "anita");

  // The byte 0xff cannot occur in UTF-8.
  EXPECT_EQ(l.nombrar("\xff", C).error().tipo, ErrorNombrar::Tipo::NombreNoUtf8);
}

TEST(Libreta, CompactFormIsOrderedByNameBytes) {
  Libreta l;
  // Names go in last-first, so the order in the output comes from the book and not from the calls.
  ASSERT_TRUE(l.nombrar("\xc3\xb1u", A).ok());  // "ñu": its first byte sorts after every ASCII one
  ASSERT_TRUE(l.nombrar("ab", B).ok());
  ASSERT_TRUE(l.nombrar("a", C).ok());

  base::binario::Escritor e;
  l.escribir(e);
  // Count, then length, name and identity for each entry: 1 + 34 + 35 + 36 = 106 bytes.
  base::Bytes esperado = {3};
  auto entrada = [&](std::string_view nombre, const IdentityId& id) {
    esperado.push_back(static_cast<std::uint8_t>(nombre.size()));
    esperado.insert(esperado.end(), nombre.begin(), nombre.end());
    esperado.insert(esperado.end(), id.bytes.begin(), id.bytes.end());
  };
  entrada("a", C);
  entrada("ab", B);
  entrada("\xc3\xb1u", A);
  EXPECT_EQ(e.datos(), esperado);

  base::binario::Lector lector(e.datos());
  auto leida = Libreta::leer(lector);
  ASSERT_TRUE(leida.ok());
  EXPECT_EQ(leida->entradas(), l.entradas());
  EXPECT_EQ(leida->nombre_de(A), "\xc3\xb1u");
}

TEST(Libreta, RefusesStoredBooksThatBreakItsRules) {
  // Writes entries as given, without a `Libreta`, which would itself sort or refuse them.
  auto libro = [](std::initializer_list<std::pair<std::string_view, IdentityId>> entradas) {
    base::binario::Escritor e;
    e.cuenta(entradas.size());
    for (const auto& [nombre, id] : entradas) {
      e.texto(nombre);
      id.escribir(e);
    }
    return std::move(e).datos();
  };
  struct Caso {
    base::Bytes bytes;
    ErrorLectura::Tipo tipo;
  };
  base::Bytes truncado = libro({{"a", A}});
  // Count and name still read well; the identity is one byte short.
  truncado.pop_back();
  // A repeated "a" counts as out of order because the comparison is strict. In the last case the
  // names do increase, so only the check on identities can refuse it.
  for (const Caso& c : {
           Caso{truncado, ErrorLectura::Tipo::Binario},
           Caso{base::Bytes{0x80, 0x80, 0x80, 0x80, 0x01}, ErrorLectura::Tipo::Binario},  // count past the input
           Caso{libro({{"b", A}, {"a", B}}), ErrorLectura::Tipo::Desordenado},
           Caso{libro({{"a", A}, {"a", B}}), ErrorLectura::Tipo::Desordenado},
           Caso{libro({{"a", A}, {"b", A}}), ErrorLectura::Tipo::IdentidadRepetida},
       }) {
    base::binario::Lector l(c.bytes);
    auto r = Libreta::leer(l);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().tipo, c.tipo);
  }
}

}  // namespace
