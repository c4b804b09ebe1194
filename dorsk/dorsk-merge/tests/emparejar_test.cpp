#include "dorsk_merge/emparejar.hpp"

#include <gtest/gtest.h>

#include "dorsk_core/parse.hpp"

namespace dorsk_merge {
namespace {

// Kinds and fields are literals: nodes keep views of them.
Nodo hoja(std::string_view kind, std::string texto, std::optional<std::string_view> campo = std::nullopt) {
  Nodo n;
  n.kind = kind;
  n.texto = std::move(texto);
  n.campo = campo;
  return n;
}

Nodo nodo(std::string_view kind, std::vector<Nodo> hijos, std::optional<std::string_view> campo = std::nullopt) {
  Nodo n;
  n.kind = kind;
  n.hijos = std::move(hijos);
  n.campo = campo;
  return n;
}

// fn NAME() { BODY }
Nodo funcion(const std::string& nombre, const std::string& cuerpo) {
  return nodo("function_item", {hoja("fn", "fn"), hoja("identifier", nombre, "name"),
                                nodo("block", {hoja("{", "{"), hoja("integer_literal", cuerpo), hoja("}", "}")}, "body")});
}

TEST(Similitud, LeavesKindsAndBags) {
  EXPECT_EQ(similitud(hoja("identifier", "a"), hoja("identifier", "b")), 0.5);
  EXPECT_EQ(similitud(hoja("identifier", "a"), hoja("integer_literal", "a")), 0.0);
  EXPECT_EQ(similitud(hoja("identifier", "a", "name"), hoja("identifier", "a")), 0.0);
  EXPECT_EQ(similitud(funcion("f", "1"), funcion("f", "1")), 1.0);
  // 7 nodes each; the function, its block and the literal differ: 2·4 / 14.
  EXPECT_DOUBLE_EQ(similitud(funcion("f", "1"), funcion("f", "2")), 8.0 / 14.0);
}

TEST(ClaveFirma, NamesTraitsTypesAndGroups) {
  EXPECT_EQ(clave_firma(funcion("f", "1")), std::string("function_item\0f", 15));
  EXPECT_EQ(clave_firma(hoja("identifier", "x")), std::nullopt);
  const Nodo impl = nodo("impl_item", {hoja("impl", "impl"), hoja("type_identifier", "S", "type")});
  EXPECT_EQ(clave_firma(impl), std::string("impl_item\0\0S", 12));
  const Nodo grupo = nodo("dorsk:atributos+item", {nodo("attribute_item", {hoja("#", "#"), hoja("x", "inline")}), funcion("f", "1")});
  EXPECT_EQ(clave_firma(grupo), std::string("function_item\0f\0# inline", 24));
  EXPECT_EQ(hash_estructura(hoja("a", "", "")), hash_estructura(hoja("a", "")));
}

TEST(Emparejar, AnchorsThenCorrespondenceInTheGaps) {
  const std::vector<Nodo> base{funcion("f", "1"), funcion("g", "1"), hoja("x", "a"), hoja("y", "b")};
  // Equal keys correspond whatever the body; a unique kind corresponds by kind alone.
  const std::vector<Nodo> lado{funcion("f", "1"), funcion("g", "9"), hoja("x", "z"), hoja("y", "b")};
  EXPECT_EQ(emparejar(base, lado), (Pares{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(mapa_de(4, Pares{{1, 0}}), (Mapa{std::nullopt, 0, std::nullopt, std::nullopt}));
  // A kind that occurs twice loses the unique-kind rule; two such leaves still correspond at 0.5.
  EXPECT_EQ(emparejar(std::vector<Nodo>{hoja("x", "a"), hoja("x", "b")}, std::vector<Nodo>{hoja("x", "c")}),
            (Pares{{0, 0}}));
  EXPECT_TRUE(emparejar(std::vector<Nodo>{hoja("x", "a")}, std::vector<Nodo>{hoja("y", "a")}).empty());
}

TEST(Emparejar, ASwapPairsOneInOrderAndFindsTheOtherAsAMove) {
  const std::vector<Nodo> base{funcion("f", "1"), funcion("g", "2")};
  const std::vector<Nodo> lado{funcion("g", "2"), funcion("f", "3")};
  const Pares pares = emparejar(base, lado);
  // The tie-break skips the base child f first, so g pairs in order.
  EXPECT_EQ(pares, (Pares{{1, 0}}));
  // f changed its body too: found again by its key.
  EXPECT_EQ(movimientos(base, lado, mapa_de(2, pares)), (Pares{{0, 1}}));
}

TEST(EmparejarConmutativo, PassesInOrderAndTheEarlierOnTies) {
  const std::vector<Nodo> base{funcion("f", "1"), hoja("x", "a")};
  const std::vector<Nodo> lado{hoja("x", "b"), hoja("x", "c"), funcion("f", "1")};
  const Conmutativo c = emparejar_conmutativo(base, lado);
  EXPECT_EQ(c.mapa, (Mapa{2, 0}));
  EXPECT_EQ(c.usados, (std::vector<bool>{true, false, true}));
}

// Parsed source gives the same keys the merge relies on.
TEST(ClaveFirma, FromParsedRust) {
  auto arbol = dorsk_core::parse::Dialect(dorsk_core::parse::Dialect::Rust).parse("fn suma(a: i32) -> i32 { a }\nimpl Tr for S {}\n");
  ASSERT_TRUE(arbol.ok());
  ASSERT_EQ(arbol->hijos.size(), 2u);
  EXPECT_EQ(clave_firma(arbol->hijos[0]), std::string("function_item\0suma", 18));
  EXPECT_EQ(clave_firma(arbol->hijos[1]), std::string("impl_item\0Tr\0S", 14));
  EXPECT_EQ(clases_unicas(arbol->hijos), (std::set<std::string>{"function_item", "impl_item"}));
}

}  // namespace
}  // namespace dorsk_merge
