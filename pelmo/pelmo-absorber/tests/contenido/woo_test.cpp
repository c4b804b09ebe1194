/*
 * Tests how a WooCommerce shop is read: prices in minor units, recognition of the shop's special
 * pages, and the catalogue. The catalogue tests run against a local server, with an Absorber built
 * from the options and an Api on top of it, which catalogo() uses to fetch the product list page
 * by page and then the single variations. Limits that are hit show up in the Absorber's report,
 * while a site without a usable product list gives no catalogue.
 */
#include "pelmo_absorber/contenido/woo.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "servidor_prueba.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber::contenido::woo {
namespace {

using nlohmann::json;
using prueba::Servidor;
using prueba::url;

// Only a string holding a whole number counts, with an optional sign. The two long values sit at
// the edge of 64 bits: the lowest one fits, while one past the highest gives no price instead of
// wrapping round. A JSON number is refused even when its value would do.
TEST(Woo, PriceInMinorUnits) {
  struct Caso {
    json precio;
    std::optional<std::int64_t> esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"1999", 1999},
                                                   {"+5", 5},
                                                   {"-7", -7},
                                                   {"-9223372036854775808", INT64_MIN},
                                                   {"9223372036854775808", std::nullopt},
                                                   {"19.99", std::nullopt},
                                                   {"-", std::nullopt},
                                                   {"", std::nullopt},
                                                   {" 1", std::nullopt},
                                                   {1999, std::nullopt}}) {
    EXPECT_EQ(menor(json{{"prices", {{"price", c.precio}}}}), c.esperado) << c.precio;
  }
  // Neither a product that is no object nor a prices field of the wrong type may throw; both
  // simply have no price.
  EXPECT_FALSE(menor(json::array()));
  EXPECT_FALSE(menor(json{{"prices", "1"}}));
}

// A marker in the content decides whatever the slug, and its case doesn't matter. The slug alone
// counts only when the content is blank or an empty WooCommerce wrapper, so an ordinary page that
// happens to be called "cart" or "shop" remains a page.
TEST(Woo, SpecialPages) {
  struct Caso {
    std::string_view slug, contenido;
    std::optional<PaginaWoo> esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"cart", "  <div class=\"woocommerce\"></div>\n", PaginaWoo::Carrito},
           {"cart", "otra cosa", std::nullopt},
           {"x", "<!-- wp:WooCommerce/Cart -->", PaginaWoo::Carrito},
           {"x", "[woocommerce_checkout] woocommerce-checkout", PaginaWoo::Pago},
           {"x", "woocommerce-myaccount", PaginaWoo::Cuenta},
           {"shop", "", PaginaWoo::Tienda},
           {"shop", "<!-- wp:woocommerce/product-collection -->", PaginaWoo::Tienda},
           {"shop", "<p>texto</p>", std::nullopt},
           {"checkout", "", PaginaWoo::Pago},
           {"my-account", " ", PaginaWoo::Cuenta},
           {"otra", "", std::nullopt}})
    EXPECT_EQ(pagina_woo(c.slug, c.contenido), c.esperado) << c.slug << " " << c.contenido;
}

struct Tienda : ::testing::Test {
  Opciones opciones = [] {
    Opciones o;
    o.espera = std::chrono::milliseconds(0);
    return o;
  }();
};

// Builds one page with ids from desde to desde + n - 1. The products carry no slug and no
// currency, so tests can see what the catalogue falls back to.
std::string productos(int desde, int n) {
  json a = json::array();
  for (int i = desde; i < desde + n; ++i)
    a.push_back({{"id", i}, {"type", "simple"}, {"permalink", "http://t/p/" + std::to_string(i) + "/"},
                 {"prices", {{"price", "100"}}}});
  return a.dump();
}

TEST_F(Tienda, TwoHundredFiftyProductsInThreeRequests) {
  Servidor s([](const std::string& o) {
    // Reads only the last digit of the target, enough for pages 1 to 9. Page 3 starts at id 200
    // and holds 50 products; being short, it ends the list without a fourth request.
    const int pagina = o.back() - '0';
    return Servidor::respuesta(200, productos((pagina - 1) * 100, pagina == 3 ? 50 : 100));
  });
  auto a = Absorber::nuevo(url(s.base()), opciones);
  ASSERT_TRUE(a);
  Api api(url(s.base()), *a);
  const auto c = catalogo(api);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->productos.size(), 250u);
  EXPECT_EQ(s.pedidos().size(), 3u);
  EXPECT_EQ(s.pedidos().front(), "/wp-json/wc/store/v1/products?per_page=100&page=1");
  EXPECT_EQ(c->moneda, "");  // no product named a currency
  EXPECT_EQ(c->decimales, 2u);
  // Id 7 has the link /p/7/ and no slug of its own, so the slug comes from the path.
  EXPECT_EQ(c->productos[7].slug, "p-7");
}

TEST_F(Tienda, PagesStopAtARepeatAndAtTheTotalLimit) {
  Servidor s([](const std::string&) { return Servidor::respuesta(200, productos(0, 100)); });  // ignores page=
  auto a = Absorber::nuevo(url(s.base()), opciones);
  ASSERT_TRUE(a);
  Api api(url(s.base()), *a);
  EXPECT_EQ(catalogo(api)->productos.size(), 100u);
  // The second request is needed to see that the page repeats; its products are not added again.
  EXPECT_EQ(s.pedidos().size(), 2u);
  Opciones poco = opciones;
  // The first page already goes past this limit. Its 100 products are kept all the same, and the
  // stop is recorded in tope.
  poco.max_total = 10;
  Servidor otro([](const std::string& o) {
    return Servidor::respuesta(200, productos(static_cast<int>(o.size()) * 1000, 100));  // never the same page
  });
  auto b = Absorber::nuevo(url(otro.base()), poco);
  ASSERT_TRUE(b);
  Api api2(url(otro.base()), *b);
  EXPECT_EQ(catalogo(api2)->productos.size(), 100u);
  EXPECT_TRUE(b->informe.tope);
}

TEST_F(Tienda, ProductsAndVariations) {
  const std::string largo(200, 'x');
  // The text has 150 letters, a space and 49 more. A cut at 160 would fall inside the second word,
  // so the summary goes back to the space and keeps 150.
  const std::string palabras = std::string(150, 'a') + " " + std::string(49, 'b');
  const json lista = json::array({
      {{"id", 1}, {"type", "grouped"}, {"permalink", "http://t/g/"}},
      {{"id", 2}, {"type", "simple"}, {"permalink", "http://t/sin-precio/"}, {"prices", {{"currency_code", "USD"}}}},
      {{"id", 3},
       {"type", "variable"},
       {"slug", "polo"},
       {"name", "Polo &amp; Co"},
       {"permalink", "http://t/producto/polo/"},
       {"prices", {{"price", ""}, {"currency_code", "PEN"}, {"currency_minor_unit", 2}}},
       {"description", "<p>" + palabras + "</p>"},
       {"images", json::array({{{"src", "http://t/1.png"}}, {{"src", "no"}}, {{"src", 3}}})},
       {"categories", json::array({{{"name", "Ropa &amp; más"}, {"link", "http://t/product-category/r/"}},
                                   {{"name", 5}}, {{"name", "Sin enlace"}}})},
       {"is_in_stock", false},
       {"attributes", json::array({{{"name", "color"},
                                    {"terms", json::array({{{"slug", "azul-marino"}, {"name", "Azul marino"}}})}}})},
       {"variations", json::array({{{"id", 10}, {"attributes", json::array({{{"name", "color"}, {"value", "azul-marino"}}})}},
                                   {{"id", 11}, {"attributes", json::array({{{"name", "ñandú"}, {"value", "x"}}})}},
                                   {{"id", 12}},
                                   {{"id", "13"}},
                                   {{"id", 18446744073709551615ull}}})}},
      {{"id", 4}, {"type", "simple"}, {"permalink", "http://t/largo/"}, {"prices", {{"price", "5"}}},
       {"description", largo}, {"short_description", "<p> </p>"}},
  });
  // Serves the list and variations 10 and 11; a request for 12 gets a 404, which costs that
  // variation alone and not the product.
  Servidor s([&](const std::string& o) {
    if (o.find("products?") != std::string::npos) return Servidor::respuesta(200, lista.dump());
    if (o.ends_with("/10")) return Servidor::respuesta(200, R"({"prices":{"price":"2500"},"is_in_stock":false})");
    if (o.ends_with("/11")) return Servidor::respuesta(200, R"({"prices":{"price":"2000"}})");
    return Servidor::respuesta(404, "{}");
  });
  auto a = Absorber::nuevo(url(s.base()), opciones);
  ASSERT_TRUE(a);
  Api api(url(s.base()), *a);
  const auto c = catalogo(api);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->moneda, "USD");  // the first product with prices, whatever its type or its lack of a price
  EXPECT_EQ(c->decimales, 2u);
  EXPECT_EQ(c->omitidos, 1u);
  // The products with ids 3 and 4 remain. Product 3 has an empty price itself and is kept because
  // its variations supply one.
  ASSERT_EQ(c->productos.size(), 2u);
  const Producto& p = c->productos[0];
  EXPECT_EQ(p.ruta, "/producto/polo/");
  EXPECT_EQ(p.nombre, "Polo & Co");
  EXPECT_EQ(p.precio, 2000);  // the lowest variation
  EXPECT_TRUE(p.agotado);
  ASSERT_EQ(p.variantes.size(), 2u);  // 12 fails, "13" and 2^64-1 are no ids
  // The value "azul-marino" is a term's slug and is shown under that term's name; "x" matches no
  // term and stays as it is. Labels get a capital first letter, ñ included. A variation that
  // doesn't state its stock, like 11, counts as available.
  EXPECT_EQ(p.variantes[0], std::make_tuple(std::string("Color: Azul marino"), std::int64_t{2500}, true));
  EXPECT_EQ(p.variantes[1], std::make_tuple(std::string("Ñandú: x"), std::int64_t{2000}, false));
  // "no" is not an absolute address and 3 is not a string, so one image is left.
  ASSERT_EQ(p.imagenes.size(), 1u);
  // The category whose name is a number is dropped; the one without a link stays, with no path.
  ASSERT_EQ(p.categorias.size(), 2u);
  EXPECT_EQ(p.categorias[0], std::make_pair(std::string("Ropa & más"), std::optional<std::string>("/product-category/r/")));
  EXPECT_EQ(p.categorias[1].second, std::nullopt);
  EXPECT_EQ(p.resumen, std::string(150, 'a') + "…");  // cut back to the last space within 160
  ASSERT_TRUE(p.publicada);
  EXPECT_EQ(p.publicada->id, 3);
  // The short description is blank once its tags are gone, so the summary is taken from the long
  // one.
  EXPECT_EQ(c->productos[1].resumen, std::string(160, 'x') + "…");  // no space: cut at 160
  EXPECT_EQ(c->productos[1].slug, "largo");
}

// A page that is not JSON, an object where a list is expected and a 404 all have to end the same
// way, with an empty result.
TEST_F(Tienda, NoShop) {
  for (const std::string cuerpo : {"<html>", "{}"}) {
    Servidor s([&](const std::string&) { return Servidor::respuesta(200, cuerpo); });
    auto a = Absorber::nuevo(url(s.base()), opciones);
    Api api(url(s.base()), *a);
    EXPECT_FALSE(catalogo(api)) << cuerpo;
  }
  Servidor s([](const std::string&) { return Servidor::respuesta(404, "{}"); });
  auto a = Absorber::nuevo(url(s.base()), opciones);
  Api api(url(s.base()), *a);
  EXPECT_FALSE(catalogo(api));
}

}  // namespace
}  // namespace pelmo_absorber::contenido::woo
