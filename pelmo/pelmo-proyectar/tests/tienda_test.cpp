// The shop's static side: escaping, the buy form, the price line, the cart texts and the
// catalog document, in English so the expected texts read plainly.
#include "pelmo_proyectar/tienda.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_ayuda.hpp"
#include "sitio_ayuda.hpp"

namespace pelmo_proyectar::tienda {
namespace {

using pelmo_core::tienda::Variante;

const std::filesystem::path SITIO = std::filesystem::path(FIXTURES_DIR) / "sitios" / "tienda";

// An empty optional compares unequal to 0, so a variant without a count is available, as is one
// with 4 left; a count of 0 makes it sold out.
Variante variante(std::string nombre, std::int64_t precio, std::optional<std::uint32_t> stock = std::nullopt) {
  return Variante{.name = std::move(nombre), .price = precio, .stock = stock, .available = stock != 0u};
}

// A product as the site model reads it: unavailable exactly when its stock is 0.
Producto producto(std::optional<std::int64_t> precio, std::vector<Variante> variantes = {},
                  std::optional<std::uint32_t> stock = std::nullopt) {
  return Producto{.price = precio, .variants = std::move(variantes), .stock = stock, .available = stock != 0u};
}

Tienda tienda(std::string moneda, std::uint32_t decimales, std::string pago = "/_shop/checkout") {
  Tienda t;
  t.currency = std::move(moneda);
  t.decimals = decimales;
  t.checkout = std::move(pago);
  return t;
}

TEST(Tienda, EscapaSinTocarElApostrofo) {
  // An entity already in the input is escaped again, "&amp;" to "&amp;amp;", so text must go
  // through `esc` exactly once. Apostrophes may stay because the attributes are written in double
  // quotes.
  EXPECT_EQ(esc(R"(a&b <c> "d" 'e' &amp;)"), R"(a&amp;b &lt;c&gt; &quot;d&quot; 'e' &amp;amp;)");
}

TEST(Tienda, FormularioDeCompra) {
  // Two trailing slashes on purpose: the stock address must still come out as
  // "/_shop/checkout/stock".
  const Tienda pen = tienda("PEN", 2, "/_shop/checkout//");
  const std::string cantidad =
      R"(<label>Quantity<input type="number" name="qty" value="1" min="1" max="99" inputmode="numeric"></label>)";
  const std::string agregar = R"(<button type="submit" class="pb-boton">Add to cart</button>)";
  const std::string agotado = R"(<button type="submit" class="pb-boton" disabled>Sold out</button>)";
  const std::string aviso = R"(<p class="pt-agregado" role="status" hidden>Added to the cart · <a href="/en/cart/">See the cart</a></p></form>)";
  // This piece ends with the ">" that closes the form's opening tag; the cases without stock hooks
  // start with that ">" themselves.
  const std::string stock = R"( data-stock="/_shop/checkout/stock" data-sold-out="Sold out">)";
  struct Caso {
    const char* que;
    Producto producto;
    std::string esperado;
  };
  // A stock count on the product or on any variant brings the hooks. Being sold out works from
  // both sides: product stock 0 disables a variant that has 4, and variants all at 0 disable the
  // button though the product has 9. Amounts are padded to the currency's decimals, so 5 prints as
  // 0.05.
  const Caso casos[] = {
      {"no stock anywhere: no stock hooks", producto(500),
       ">" + cantidad + agregar + aviso},
      {"a product stock without variants gives the hooks, one slash before stock", producto(500, {}, 2),
       stock + cantidad + agregar + aviso},
      {"variants without stock: none disabled, no hooks",
       producto(std::nullopt, {variante("S", 125), variante("M", 5)}),
       R"(><label>Variant<select name="variant"><option value="S">S · 1.25 PEN</option><option value="M">M · 0.05 PEN</option></select></label>)" +
           cantidad + agregar + aviso},
      {"product stock 0: every option and the button sold out",
       producto(std::nullopt, {variante("S", 100, 4)}, 0),
       stock + R"(<label>Variant<select name="variant"><option value="S" disabled>S · 1.00 PEN · Sold out</option></select></label>)" +
           cantidad + agotado + aviso},
      {"every variant at 0: disabled button",
       producto(std::nullopt, {variante("S", 100, 0), variante("M", 100, 0)}, 9),
       stock + R"(<label>Variant<select name="variant"><option value="S" disabled>S · 1.00 PEN · Sold out</option><option value="M" disabled>M · 1.00 PEN · Sold out</option></select></label>)" +
           cantidad + agotado + aviso},
      {"one variant left: only it enabled, add button",
       producto(std::nullopt, {variante("S", 100, 0), variante("M", 100, 1)}),
       stock + R"(<label>Variant<select name="variant"><option value="S" disabled>S · 1.00 PEN · Sold out</option><option value="M">M · 1.00 PEN</option></select></label>)" +
           cantidad + agregar + aviso},
  };
  pelmo_core::modelo::Entrada entrada;
  // The ampersand shows that the key is escaped in its attribute as well as the name.
  entrada.clave = "cami&sa";
  for (const auto& c : casos)
    EXPECT_EQ(boton(entrada, c.producto, pen, "en", "/en/cart/", R"(Tom's "big" <mug>)"),
              R"(<form class="pt-comprar" data-pelmo-buy data-product="cami&amp;sa" data-name="Tom's &quot;big&quot; &lt;mug&gt;")" +
                  c.esperado)
        << c.que;
}

TEST(Tienda, LineaDePrecio) {
  const Tienda pen = tienda("PEN", 2);
  const Tienda clp = tienda("CLP", 0);
  struct Caso {
    const char* que;
    Producto producto;
    const Tienda& tienda;
    std::string idioma, esperado;
  };
  // When there are variants, their prices decide and the product's own is ignored: a price of 1
  // with two variants at 900 gives "9.00 PEN". "from" appears only when variants differ, and the
  // sold-out one at 900 still beats 1200 and 1500.
  const Caso casos[] = {
      {"price alone", producto(4550), pen, "en", "45.50 PEN"},
      {"no price, no variants", producto(std::nullopt), pen, "en", ""},
      {"decimals 0 writes no point", producto(1500), clp, "en", "1500 CLP"},
      {"variants at one price", producto(1, {variante("S", 900), variante("M", 900)}), pen, "en", "9.00 PEN"},
      {"sold-out variants count for the lowest",
       producto(std::nullopt, {variante("S", 1200), variante("M", 900, 0), variante("L", 1500)}), pen, "en", "from 9.00 PEN"},
      {"in the page language", producto(std::nullopt, {variante("S", 100), variante("M", 200)}), pen, "es", "desde 1.00 PEN"},
  };
  for (const auto& c : casos) EXPECT_EQ(precio_de(c.producto, c.tienda, c.idioma), c.esperado) << c.que;
}

TEST(Tienda, TextosDelCarrito) {
  const auto texto = textos("en");
  const auto j = prueba::json(texto);
  // The exact set of keys, so adding or dropping a cart text must be reflected here.
  EXPECT_EQ(prueba::claves(j),
            "cancelled contact done email empty err_contact err_email err_limit err_name err_other err_product "
            "err_unavailable estimate gone name not_paid note or_instructions order paid pay paypal phone price "
            "product qty remove sending subtotal title total verifying ");
  EXPECT_EQ(j["title"], "Cart");
  EXPECT_EQ(j["phone"], "Phone or WhatsApp");
  // The marks between percent signs must stay in the text as written, with no value filled in.
  EXPECT_EQ(j["done"], "Order %order% received. Thank you.");
  EXPECT_EQ(j["err_unavailable"], "“%product%” is sold out: remove it from the cart to continue.");
  // Writing the parsed document again must give the same bytes, which fixes the sorted keys and
  // the lack of spaces.
  EXPECT_EQ(j.dump(), texto) << "compact, UTF-8 as is";
  EXPECT_TRUE(texto.starts_with(R"({"cancelled":")")) << texto;
  // The cart page puts this JSON inside a script element, where a "<" could begin a closing tag
  // and end it early.
  EXPECT_EQ(texto.find('<'), std::string::npos);
}

// The fixture shop: a sold-out variant, stock counts, an untitled product, a product in review
// and one sold out; plus one without a price, which cannot be read and is left out.
TEST(Tienda, Catalogo) {
  auto p = prueba::leer(SITIO);
  // A second copy of a good entry with its price erased: it is absent from the expected products
  // below, and the rest are listed as usual.
  p.entradas.push_back(*std::find_if(p.entradas.begin(), p.entradas.end(), [](const auto& e) { return e.clave == "taza"; }));
  p.entradas.back().clave = "roto";
  p.entradas.back().versiones["es"].campos.erase("price");
  // Fatal, because the shop is dereferenced from here on.
  ASSERT_TRUE(p.sitio.shop);
  const auto texto = catalogo(p.sitio, *p.sitio.shop, p.entradas, false);
  const auto j = prueba::json(texto);
  EXPECT_EQ(j.dump(), texto) << "compact, integers only";
  EXPECT_EQ(prueba::claves(j), "carts currency decimals hold_hours instructions mail mail_image orders_url payment products url version ");
  // Prices are integers in the smallest unit, 1250 for 12.50. A missing value leaves its key out:
  // "Azul" has no stock count, and "chal" has no price of its own, since none is derived from its
  // variants. "chal" stays available with "Rojo" at 0 because "Azul" can still be bought.
  EXPECT_EQ(j["products"].dump(),
            R"({"agotado":{"available":false,"name":"Poncho","price":9000,"stock":0,"url":"/tienda/agotado/"},)"
            R"("camisa":{"available":true,"name":"Camisa \"Andes\" & <lana>","price":2500,"url":"/tienda/camisa/","variants":[)"
            R"({"available":true,"name":"S","price":2500,"stock":5},{"available":true,"name":"M","price":3000,"stock":3},)"
            R"({"available":true,"name":"L","price":3000,"stock":2}]},)"
            R"("chal":{"available":true,"name":"Chal","url":"/tienda/chal/","variants":[)"
            R"({"available":false,"name":"Rojo","price":5000,"stock":0},{"available":true,"name":"Azul","price":5500}]},)"
            R"("libro":{"available":true,"name":"libro","price":4000,"stock":10,"url":"/tienda/libro/"},)"
            R"("taza":{"available":true,"name":"Taza","price":1250,"stock":4,"url":"/tienda/taza/"}})");
  // The default language has no prefix in its path; English goes under "/en".
  EXPECT_EQ(j["carts"].dump(), R"({"en":"/en/cart/","es":"/cart/"})");
  EXPECT_EQ(j["currency"], "PEN");
  EXPECT_EQ(j["decimals"], 2);
  EXPECT_EQ(j["hold_hours"], 48);
  EXPECT_EQ(j["instructions"].dump(), R"({"es":"Yape al 999 999 999"})");
  // Unset addresses are written as null, not omitted: both keys are in the list checked above.
  EXPECT_TRUE(j["mail_image"].is_null());
  EXPECT_TRUE(j["orders_url"].is_null());
  EXPECT_EQ(j["payment"].dump(), R"(["paypal"])");
  EXPECT_EQ(j["url"], "https://tienda.example");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(prueba::claves(j["mail"]), "new_body new_subject open paid_body paid_subject ");
  for (const auto& [k, v] : j["mail"].items()) EXPECT_FALSE(v.get<std::string>().empty()) << k;

  // The last argument lets drafts in: "nuevo" appears with true and is missing from the document
  // made with false.
  const auto con = nlohmann::json::parse(catalogo(p.sitio, *p.sitio.shop, p.entradas, true));
  EXPECT_TRUE(con["products"].contains("nuevo"));
  EXPECT_FALSE(j["products"].contains("nuevo"));

  // A shop type that names no declared type leaves every url empty.
  auto otra = *p.sitio.shop;
  otra.type = "articulo";
  auto entradas = p.entradas;
  // The entries change type together with the shop so that they still count as its products.
  // Otherwise "taza" could be missing below, and reading an absent key of a constant JSON value is
  // undefined.
  for (auto& e : entradas) e.tipo = e.tipo == "product" ? "articulo" : e.tipo;
  const auto sin_tipo = nlohmann::json::parse(catalogo(p.sitio, otra, entradas, false));
  EXPECT_EQ(sin_tipo["products"]["taza"]["url"], "");
}

}  // namespace
}  // namespace pelmo_proyectar::tienda
