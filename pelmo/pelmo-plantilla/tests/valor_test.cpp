/*
 * Checks the template value type through its public calls: key order and replacement in Mapa, the
 * distinction between kinds, and the independence of copies. The map tests compare the whole key
 * sequence, so a misplaced, missing or doubled key fails.
 */
#include "pelmo_plantilla/valor.hpp"

#include <gtest/gtest.h>

namespace pelmo_plantilla {
namespace {

std::vector<std::string> claves(const Mapa& m) {
  std::vector<std::string> c;
  for (const auto& [clave, valor] : m) c.push_back(clave);
  return c;
}

TEST(Valor, MapaKeepsKeysInByteOrderAndTheLaterOfEqualNames) {
  Valor v = Valor::mapa({{"b", Valor::texto("1")},
                         {"\xc3\xa9", Valor::texto("2")},
                         {"B", Valor::texto("3")},
                         {"b", Valor::texto("4")},
                         {"a", Valor::texto("5")},
                         {"b", Valor::texto("6")},
                         {"", Valor()}});
  const Mapa& m = *v.como_mapa();
  // The bytes C3 A9 must sort after the ASCII letters, which holds only when bytes compare as
  // unsigned.
  EXPECT_EQ(claves(m), (std::vector<std::string>{"", "B", "a", "b", "\xc3\xa9"}));
  EXPECT_EQ(*m.buscar("b"), Valor::texto("6"));
  EXPECT_EQ(m.buscar("c"), nullptr);
  // A key with a null value is still present: buscar points to it, while the absent "c" gives
  // nullptr.
  EXPECT_EQ(m.buscar("")->tipo(), Valor::Tipo::Nulo);
}

TEST(Valor, PonerInsertsInOrderOrReplaces) {
  Mapa m;
  m.poner("z", Valor::booleano(true));
  m.poner("m", Valor::texto("x"));
  m.poner("z", Valor::html("<i>"));
  m.poner("a", Valor());
  EXPECT_EQ(claves(m), (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_EQ(*m.buscar("z"), Valor::html("<i>"));
}

TEST(Valor, KindsAreDistinctAndCopiesAreDeep) {
  EXPECT_NE(Valor::texto("x"), Valor::html("x"));
  EXPECT_EQ(Valor::texto("x").como_html(), nullptr);
  EXPECT_EQ(Valor::html("x").tipo(), Valor::Tipo::Html);
  EXPECT_EQ(*SI.como_bool(), true);
  EXPECT_EQ(*NO.como_bool(), false);

  Valor original = Valor::mapa({{"l", Valor::lista({Valor::texto("a")})}});
  Valor copia = original;
  // The change is made in the list inside the map, so a copy sharing nested storage would alter
  // original too.
  copia.como_mapa()->buscar("l")->como_lista()->push_back(Valor::texto("b"));
  EXPECT_EQ(original.como_mapa()->buscar("l")->como_lista()->size(), 1u);
  EXPECT_EQ(copia.como_mapa()->buscar("l")->como_lista()->size(), 2u);
}

}  // namespace
}  // namespace pelmo_plantilla
