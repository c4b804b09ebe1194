/*
 * Checks the money and stock rules of a shop: price values to whole minor units and back, shop
 * settings against the site, the image used in mail, and what an entry offers for sale. `precio`
 * gives an amount or a message, and the same messages come out of `producto_de`, bare for the
 * product and wrapped with the name for a variant. `Sitio::leer` checks the shape of the settings
 * and `validar` their meaning, so a payment method such as `stripe` is read without complaint and
 * reported later. Findings are flattened to lines, so a case fixes their wording, arguments and
 * order together.
 */
#include "pelmo_core/tienda.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "ayuda.hpp"
#include "pelmo_core/modelo.hpp"

namespace pelmo_core::tienda {
namespace {

using modelo::Lista;
using modelo::Tabla;
using modelo::Valor;

std::string en_linea(const Mensaje& m) {
  std::string out;
  prueba::mensaje_en_linea(m, out);
  return out;
}

std::vector<std::string> lineas(const Hallazgos& h) {
  std::vector<std::string> v;
  for (const auto& [clave, m] : h) v.push_back(clave + " " + en_linea(m));
  return v;
}

// The digits after the point are filled up to the number of decimals and the whole is taken as one
// integer: `45.5` with 2 decimals becomes 45 and 50, so 4550. Text with too many places is refused
// rather than rounded, as `45.505` shows. A float goes through its short decimal text, which is
// why 0.1 gives exactly 10 and 1e20 is quoted with its digits written out.
TEST(Precio, DecimalTextToMinorUnitsAndBack) {
  using Esperado = std::variant<std::int64_t, const char*>;  // the amount, or the refusal
  // The expected amounts are spelled `std::int64_t{...}` so that the variant and `Valor` pick the
  // integer alternative without doubt.
  struct Caso {
    Valor valor;
    std::uint32_t decimales;
    Esperado esperado;
    const char* mostrado;  // how `mostrar` writes the amount; null for refusals
  };
  const modelo::FechaHora fecha{modelo::Fecha{2024, 1, 1}, std::nullopt, std::nullopt};
  // With 2 decimals `92233720368547758.07` is the largest 64-bit amount and `.08` is one unit too
  // many. With 0 decimals the text `45.0` is refused for its extra place, while the float 45.0
  // passes because it is written as `45`. A huge number of decimals leaves zero at zero but makes
  // `0.5` overflow, and `mostrar` must cope with it without writing billions of zeros. Digits are
  // required before the point but not after it, so `45.` is a price and `.5` is not.
  const Caso casos[] = {
      {"45.50", 2, std::int64_t{4550}, "45.50"},
      {"45.5", 2, std::int64_t{4550}, "45.50"},
      {45.5, 2, std::int64_t{4550}, "45.50"},
      {"45.5 ", 2, std::int64_t{4550}, "45.50"},
      {"\u00a045.5\n", 2, std::int64_t{4550}, "45.50"},
      {std::int64_t{45}, 2, std::int64_t{4500}, "45.00"},
      {"45.", 2, std::int64_t{4500}, "45.00"},
      {"0.05", 2, std::int64_t{5}, "0.05"},
      {"0", 2, std::int64_t{0}, "0.00"},
      {"00045.5", 2, std::int64_t{4550}, "45.50"},
      {45.0, 0, std::int64_t{45}, "45"},
      {0.1, 2, std::int64_t{10}, "0.10"},
      {"45.", 0, std::int64_t{45}, "45"},
      {"100000", 0, std::int64_t{100000}, "100000"},
      {"0.0123", 4, std::int64_t{123}, "0.0123"},
      {"12", 4, std::int64_t{120000}, "12.0000"},
      {"9223372036854775807", 0, std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {"92233720368547758.07", 2, std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
      {"0", 4000000000u, std::int64_t{0}, "0.000000000000000000"},
      {".5", 2, "pelmo-def-price-chars(text=.5)", nullptr},
      {"45,50", 2, "pelmo-def-price-chars(text=45,50)", nullptr},
      {"S/ 45", 2, "pelmo-def-price-chars(text=S/ 45)", nullptr},
      {"-5", 2, "pelmo-def-price-chars(text=-5)", nullptr},
      {std::int64_t{-5}, 2, "pelmo-def-price-chars(text=-5)", nullptr},
      {-0.5, 2, "pelmo-def-price-chars(text=-0.5)", nullptr},
      {"+5", 2, "pelmo-def-price-chars(text=+5)", nullptr},
      {"4 5", 2, "pelmo-def-price-chars(text=4 5)", nullptr},
      {"1.2.3", 2, "pelmo-def-price-chars(text=1.2.3)", nullptr},
      {"1e3", 2, "pelmo-def-price-chars(text=1e3)", nullptr},
      {"", 2, "pelmo-def-price-chars(text=)", nullptr},
      {"45.505", 2, "pelmo-def-price-decimals(text=45.505, decimals=2)", nullptr},
      {"45.0", 0, "pelmo-def-price-decimals(text=45.0, decimals=0)", nullptr},
      {0.125, 2, "pelmo-def-price-decimals(text=0.125, decimals=2)", nullptr},
      {"12345678901234567890", 2, "pelmo-def-price-big(text=12345678901234567890)", nullptr},
      {"9223372036854775808", 0, "pelmo-def-price-big(text=9223372036854775808)", nullptr},
      {"92233720368547758.08", 2, "pelmo-def-price-big(text=92233720368547758.08)", nullptr},
      {1e20, 2, "pelmo-def-price-big(text=100000000000000000000)", nullptr},
      {"0.5", 4000000000u, "pelmo-def-price-big(text=0.5)", nullptr},
      {true, 2, "pelmo-def-price-kind", nullptr},
      {fecha, 2, "pelmo-def-price-kind", nullptr},
      {Lista{"45"}, 2, "pelmo-def-price-kind", nullptr},
      {Tabla{}, 2, "pelmo-def-price-kind", nullptr},
  };
  for (const Caso& c : casos) {
    const std::string nombre = modelo::en_linea(c.valor) + " with " + std::to_string(c.decimales);
    auto r = precio(c.valor, c.decimales);
    if (const auto* cantidad = std::get_if<std::int64_t>(&c.esperado)) {
      ASSERT_TRUE(r.ok()) << nombre << ": " << en_linea(r.error());
      EXPECT_EQ(*r, *cantidad) << nombre;
      // The way back gives a normal form, not the text that came in: `45.` with 2 decimals returns
      // as `45.00` and `00045.5` as `45.50`.
      EXPECT_EQ(mostrar(*r, c.decimales), c.mostrado) << nombre;
    } else {
      ASSERT_FALSE(r.ok()) << nombre << ": " << *r;
      EXPECT_EQ(en_linea(r.error()), std::get<const char*>(c.esperado)) << nombre;
    }
  }
  // Amounts no price gives.
  EXPECT_EQ(mostrar(-5, 2), "-0.05");
  // Division and remainder both carry the sign in C++: -4550 / 100 is -45 and -4550 % 100 is -50.
  // The minus has to be written once, in front, and must also survive when the whole part is 0, as
  // for -5.
  EXPECT_EQ(mostrar(-4550, 2), "-45.50");
  // The smallest 64-bit integer has no positive counterpart in its own type, so a plain change of
  // sign would overflow before the digits are written.
  EXPECT_EQ(mostrar(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808");
}

// The first language, `es`, is the base language that product data is read from. `post` has no
// fields, which makes it the type without a price in the settings test.
modelo::Sitio sitio_con_producto(std::vector<modelo::Campo> campos) {
  modelo::Sitio s;
  s.url = "https://tienda.example/";
  s.languages = {{"es", false, std::nullopt}, {"en", false, std::nullopt}};
  s.types = {modelo::Tipo{.name = "product", .route = "/p/{slug}/", .fields = std::move(campos)},
             modelo::Tipo{.name = "post", .route = "/b/{slug}/"}};
  return s;
}

TEST(ValidarTienda, SettingsAgainstTheSite) {
  const auto sitio = sitio_con_producto({{.name = "price", .kind = modelo::Clase::Numero}});
  struct Caso {
    const char* nombre;
    // A plain function pointer is enough because the lambdas capture nothing; each receives a
    // sound shop and changes what its case needs.
    void (*cambio)(Tienda&);
    std::vector<std::string> esperado;
  };
  // A currency is three capital letters from A to Z. `SÉ` is the sharp case: it takes three bytes
  // in UTF-8, so counting bytes alone would accept it. Up to 4 decimals are allowed, the checkout
  // has to start with a slash, and type names match with their capitals, so `Product` is missing
  // while `product` exists.
  const Caso casos[] = {
      {"sound", [](Tienda&) {}, {}},
      {"lower-case currency", [](Tienda& t) { t.currency = "usd"; }, {"currency pelmo-def-currency(currency=usd)"}},
      {"short currency", [](Tienda& t) { t.currency = "US"; }, {"currency pelmo-def-currency(currency=US)"}},
      {"long currency", [](Tienda& t) { t.currency = "USDT"; }, {"currency pelmo-def-currency(currency=USDT)"}},
      {"accented currency", [](Tienda& t) { t.currency = "SÉ"; }, {"currency pelmo-def-currency(currency=SÉ)"}},
      {"4 decimals", [](Tienda& t) { t.decimals = 4; }, {}},
      {"5 decimals", [](Tienda& t) { t.decimals = 5; }, {"decimals pelmo-def-decimals(n=5)"}},
      {"relative checkout",
       [](Tienda& t) { t.checkout = "_shop/checkout"; },
       {"checkout pelmo-def-not-a-path(path=_shop/checkout)"}},
      {"empty checkout", [](Tienda& t) { t.checkout = ""; }, {"checkout pelmo-def-not-a-path(path=)"}},
      {"missing type", [](Tienda& t) { t.type = "Product"; }, {"type pelmo-def-type-missing(type=Product)"}},
      {"type without price", [](Tienda& t) { t.type = "post"; }, {"type pelmo-def-type-no-price(type=post)"}},
      {"unknown payment",
       [](Tienda& t) {
         // The unknown method is reported; the repeated `paypal` is not a finding.
         t.payment = {"paypal", "stripe", "paypal"};
       },
       {"payment pelmo-def-payment(value=stripe, options=paypal)"}},
      {"instructions in other languages",
       [](Tienda& t) {
         // Findings follow the sorted language codes, so `de` comes before `fr` although it was
         // given after it.
         t.instructions = {{"es", "x"}, {"fr", "x"}, {"de", "x"}};
       },
       {"instructions pelmo-def-not-a-site-language(lang=de)", "instructions pelmo-def-not-a-site-language(lang=fr)"}},
      {"all in order",
       [](Tienda& t) {
         // One fault in each setting fixes the order of the checks; an early finding does not stop
         // the later ones.
         t.currency = "", t.decimals = 9, t.checkout = "x", t.type = "nada", t.payment = {"cash"},
         t.instructions = {{"qu", ""}};
       },
       {"currency pelmo-def-currency(currency=)", "decimals pelmo-def-decimals(n=9)",
        "checkout pelmo-def-not-a-path(path=x)", "type pelmo-def-type-missing(type=nada)",
        "payment pelmo-def-payment(value=cash, options=paypal)",
        "instructions pelmo-def-not-a-site-language(lang=qu)"}},
  };
  for (const Caso& c : casos) {
    Tienda t;
    t.currency = "PEN";
    c.cambio(t);
    EXPECT_EQ(lineas(validar(t, sitio)), c.esperado) << c.nombre;
  }
  // Only the field names count: a type with variants and no price sells.
  Tienda t{.currency = "PEN"};
  EXPECT_TRUE(validar(t, sitio_con_producto({{.name = "variants", .kind = modelo::Clase::Texto}})).empty());
}

TEST(ValidarTienda, OrdersUrlAndMailImage) {
  // Both names exist so that `logo.png` and `/media/logo.png`, which leaves the name
  // `media/logo.png`, can each be found.
  const Medios medios{{"logo.png", "/m/logo.png"}, {"media/logo.png", "/m/media/logo.png"}};
  struct Caso {
    std::optional<std::string> orders_url, mail_image;
    std::vector<std::string> esperado;
  };
  // The kind of image is judged by its extension without regard to case: `.SVG` is refused and
  // `.JPEG` accepted. A name without a scheme must also be among the media, so `logo.SVG` gives
  // two findings, the kind first. An address on another host is not looked up there, but it has to
  // use https. The address for orders, checked by the same call, may use http or https.
  const Caso casos[] = {
      {std::nullopt, std::nullopt, {}},
      {"https://o.example/orders", "media/logo.png", {}},
      {"http://o.example", "/logo.png", {}},
      {"ftp://o.example", "logo.png", {"orders_url pelmo-def-orders-url(url=ftp://o.example)"}},
      {std::nullopt, "/media/logo.png", {}},
      {std::nullopt,
       "logo.SVG",
       {"mail_image pelmo-def-mail-svg(image=logo.SVG)", "mail_image pelmo-def-not-in-media(media=logo.SVG)"}},
      {std::nullopt, "media/falta.webp", {"mail_image pelmo-def-not-in-media(media=falta.webp)"}},
      {std::nullopt,
       "logo",
       {"mail_image pelmo-def-mail-not-image(image=logo)", "mail_image pelmo-def-not-in-media(media=logo)"}},
      {std::nullopt, "http://cdn.example/a.png", {"mail_image pelmo-def-mail-http"}},
      {std::nullopt,
       "http://cdn.example/a.svg",
       {"mail_image pelmo-def-mail-svg(image=http://cdn.example/a.svg)", "mail_image pelmo-def-mail-http"}},
      {std::nullopt, "https://cdn.example/a", {"mail_image pelmo-def-mail-not-image(image=https://cdn.example/a)"}},
      {std::nullopt, "https://cdn.example/a.JPEG", {}},
  };
  for (const Caso& c : casos) {
    // Designated initialisers have to follow the declaration order of the members, so the image
    // stands before the orders address.
    Tienda t{.currency = "PEN", .mail_image = c.mail_image, .orders_url = c.orders_url};
    EXPECT_EQ(lineas(validar_imagen_correo(t, medios)), c.esperado) << c.mail_image.value_or("-");
  }
}

TEST(UrlImagenCorreo, MediaNamesUnderTheSiteUrl) {
  auto sitio = sitio_con_producto({});
  // The name is cut as for the theme's logo: `media/` first, then slashes. `media//logo.png`
  // becomes `logo.png`, while `/media/logo.png` keeps its folder and the address repeats `media`.
  // An https address is returned as written, and an http one gives no address.
  const std::pair<std::optional<std::string>, std::optional<std::string>> casos[] = {
      {std::nullopt, std::nullopt},
      {"logo.png", "https://tienda.example/media/logo.png"},
      {"media//logo.png", "https://tienda.example/media/logo.png"},
      {"/media/logo.png", "https://tienda.example/media/media/logo.png"},
      {"https://cdn.example/a.png", "https://cdn.example/a.png"},
      {"http://cdn.example/a.png", std::nullopt},
  };
  for (const auto& [imagen, url] : casos) {
    Tienda t{.currency = "PEN", .mail_image = imagen};
    EXPECT_EQ(t.url_imagen_correo(sitio), url) << imagen.value_or("-");
  }
  sitio.url = "https://tienda.example//";
  sitio.media_path = "/archivos/";
  // Surplus slashes on the site address and around the media path collapse to a single one at each
  // join.
  EXPECT_EQ(Tienda{.mail_image = "a.png"}.url_imagen_correo(sitio), "https://tienda.example/archivos/a.png");
}

modelo::Entrada producto(Tabla base, Tabla traduccion = {}) {
  modelo::Entrada e;
  e.tipo = "product";
  e.clave = "camisa";
  e.versiones["es"].campos = std::move(base);
  e.versiones["en"].campos = std::move(traduccion);
  return e;
}

// Success and refusal become the same kind of text, so a case that expects a product and gets
// findings shows them in the failure message.
std::string describir(const base::Resultado<Producto, Hallazgos>& r) {
  if (!r.ok()) {
    std::string out;
    for (const auto& l : lineas(r.error())) out += l + "\n";
    return out;
  }
  // A dash stands for stock that is not given, which differs from 0: the first is available, the
  // second is not.
  auto stock = [](const std::optional<std::uint32_t>& s) { return s ? std::to_string(*s) : std::string("-"); };
  std::string out = "price " + (r->price ? std::to_string(*r->price) : std::string("-")) + " stock " + stock(r->stock) +
                    (r->available ? " available" : " unavailable") + "\n";
  for (const Variante& v : r->variants)
    out += "variant " + v.name + " " + std::to_string(v.price) + " stock " + stock(v.stock) +
           (v.available ? " available" : " unavailable") + "\n";
  return out;
}

// A variant without a price takes the product's, but it does not take its stock: with 5 in the
// product, a variant that gives none shows no stock and stays available. Prices may come from the
// variants alone, and then the product itself needs none.
TEST(ProductoDe, PriceStockAndVariantsOrEveryProblem) {
  const auto sitio = sitio_con_producto({});
  const Tienda tienda{.currency = "PEN"};
  auto variante = [](const char* nombre, std::optional<Valor> precio = std::nullopt,
                     std::optional<Valor> stock = std::nullopt) {
    // Price and stock are added only when given, so a case can tell a missing key from one that
    // holds zero.
    Tabla t{{"name", nombre}};
    if (precio) t["price"] = *precio;
    if (stock) t["stock"] = *stock;
    return Valor(t);
  };
  struct Caso {
    const char* nombre;
    Tabla campos;
    const char* esperado;
  };
  // Problems are gathered rather than stopping at the first, except that variants of the wrong
  // shape end the reading. The unsellable finding is kept for an entry with no usable price and no
  // finding that already explains it: `abc` as price does not add it, two variants without any
  // price do. Names are trimmed before they are compared, so `M` and ` M` with a tab repeat, but a
  // variant refused for its price does not reserve its name. Unnamed variants are numbered from 1.
  // Stock is an integer from 0 to 1000000; 2.0 and `2` are refused.
  const Caso casos[] = {
      {"price only", {{"price", "45.50"}}, "price 4550 stock - available\n"},
      {"stock 0 makes it unavailable",
       {{"price", std::int64_t{3}}, {"stock", std::int64_t{0}}},
       "price 300 stock 0 unavailable\n"},
      {"variants take the product price",
       {{"price", "10"}, {"variants", Lista{variante("S"), variante("M", "12.5")}}},
       "price 1000 stock - available\nvariant S 1000 stock - available\nvariant M 1250 stock - available\n"},
      {"variants without any price",
       {{"variants", Lista{variante("S"), variante("M")}}},
       "variants pelmo-def-variant-no-price(name=S)\nvariants pelmo-def-variant-no-price(name=M)\n"
       "price pelmo-def-unsellable\n"},
      {"a bad price is not also unsellable", {{"price", "abc"}}, "price pelmo-def-price-chars(text=abc)\n"},
      {"nothing to sell", {}, "price pelmo-def-unsellable\n"},
      {"variants as text stop the reading",
       {{"price", "x"}, {"stock", std::int64_t{-1}}, {"variants", "S, M"}},
       "price pelmo-def-price-chars(text=x)\nstock pelmo-def-stock\nvariants pelmo-def-variants-shape\n"},
      {"variants as text, no unsellable", {{"variants", "S"}}, "variants pelmo-def-variants-shape\n"},
      {"repeated after trimming",
       {{"price", "1"}, {"variants", Lista{variante("M"), variante(" M\t")}}},
       "variants pelmo-def-variant-repeated(name=M)\n"},
      {"stock bounds", {{"price", "1"}, {"stock", std::int64_t{1000001}}}, "stock pelmo-def-stock\n"},
      {"stock as a float", {{"price", "1"}, {"stock", 2.0}}, "stock pelmo-def-stock\n"},
      {"stock as a text", {{"price", "1"}, {"stock", "2"}}, "stock pelmo-def-stock\n"},
      {"largest stock", {{"price", "1"}, {"stock", std::int64_t{1000000}}}, "price 100 stock 1000000 available\n"},
      {"variants without names are numbered",
       {{"price", "1"},
        {"variants",
         Lista{Tabla{{"name", " "}}, "S", Tabla{{"price", "2"}}, Tabla{{"name", std::int64_t{3}}}, variante("L")}}},
       "variants pelmo-def-variant-no-name(n=1)\nvariants pelmo-def-variant-no-name(n=2)\n"
       "variants pelmo-def-variant-no-name(n=3)\nvariants pelmo-def-variant-no-name(n=4)\n"},
      {"a variant's price and stock, price first",
       {{"price", "1"},
        {"variants", Lista{variante("S", "1.005", std::int64_t{-2}), variante("M", std::nullopt, std::int64_t{0})}}},
       "variants pelmo-def-variant(name=S, what=pelmo-def-price-decimals(text=1.005, decimals=2))\n"
       "variants pelmo-def-variant(name=S, what=pelmo-def-stock)\n"},
      {"a rejected variant leaves its name free",
       {{"variants", Lista{variante("S", "x"), variante("S", "2", std::int64_t{0})}}},
       "variants pelmo-def-variant(name=S, what=pelmo-def-price-chars(text=x))\n"},
      {"variant stock does not come from the product",
       {{"price", "1"},
        {"stock", std::int64_t{5}},
        {"variants", Lista{variante("S", std::nullopt, std::int64_t{0}), variante("M")}}},
       "price 100 stock 5 available\nvariant S 100 stock 0 unavailable\nvariant M 100 stock - available\n"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(describir(producto_de(producto(c.campos), sitio, tienda)), c.esperado) << c.nombre;

  // Read in the base language, whatever the translation holds.
  EXPECT_EQ(describir(producto_de(producto({{"price", "2"}}, {{"price", "x"}}), sitio, tienda)),
            "price 200 stock - available\n");
  // Without decimals the text `2` is 2 units, not the 200 of the case before.
  EXPECT_EQ(describir(producto_de(producto({{"price", "2"}}), sitio, Tienda{.currency = "JPY", .decimals = 0})),
            "price 2 stock - available\n");
}

// Errors from `Sitio::leer` open with the position in the text, and the message compared in the
// cases is the last line.
std::string ultima_linea(std::string_view t) {
  if (t.ends_with('\n')) t.remove_suffix(1);
  return std::string(t.substr(t.rfind('\n') + 1));
}

// The languages are an inline array and not `[[languages]]` sections, so the text ends at the top
// level. The cases append to it, and `shop = "PEN"` or `theme = {}` would otherwise fall inside
// the last section.
constexpr const char* kSitio = "name = \"S\"\nurl = \"https://s.example\"\nlanguages = [{ code = \"es\" }]\n";

TEST(LeerTienda, DefaultsAndRefusals) {
  auto s = modelo::Sitio::leer(std::string(kSitio) + "[shop]\ncurrency = \"PEN\"\n");
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(s->shop);
  // Comparing the whole structure also shows that settings left out of the text keep their
  // defaults.
  EXPECT_EQ(*s->shop, (Tienda{.currency = "PEN"}));
  EXPECT_EQ(s->shop->decimals, 2u);
  EXPECT_EQ(s->shop->type, "product");
  EXPECT_EQ(s->shop->checkout, "/_shop/checkout");

  s = modelo::Sitio::leer(std::string(kSitio) +
                          "[shop]\ncurrency = \"USD\"\ndecimals = 0\ntype = \"item\"\ncheckout = \"/pay\"\n"
                          "payment = [\"stripe\", \"paypal\"]\nmail_image = \"m.png\"\norders_url = \"https://o\"\n"
                          "hold_hours = 48\n[shop.instructions]\nqu = \"Q\"\nes = \"E\"\n");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*s->shop, (Tienda{.currency = "USD",
                              .decimals = 0,
                              .type = "item",
                              .checkout = "/pay",
                              .instructions = {{"es", "E"}, {"qu", "Q"}},
                              .payment = {"stripe", "paypal"},
                              .mail_image = "m.png",
                              .orders_url = "https://o",
                              .hold_hours = 48}));

  // The currency is the one setting that must be present, as the first document of this test has
  // nothing else in its shop. The theme cases show that its refusals come out through the same
  // reader.
  const std::pair<const char*, const char*> casos[] = {
      {"[shop]\ncurrency = \"PEN\"\ncolour = \"red\"\n",
       "unknown field `colour`, expected one of `currency`, `decimals`, `type`, `checkout`, `instructions`, "
       "`payment`, `mail_image`, `orders_url`, `hold_hours`"},
      {"[shop]\ndecimals = 2\n", "missing field `currency`"},
      {"shop = \"PEN\"\n", "invalid type: string \"PEN\", expected struct Tienda"},
      {"shop = true\n", "invalid type: boolean `true`, expected struct Tienda"},
      {"[shop]\ncurrency = \"PEN\"\ndecimals = \"2\"\n", "invalid type: string \"2\", expected u32"},
      {"[shop]\ncurrency = \"PEN\"\nhold_hours = -1\n", "invalid value: integer `-1`, expected u32"},
      {"[shop]\ncurrency = \"PEN\"\npayment = [1]\n", "invalid type: integer `1`, expected a string"},
      {"[theme]\ncolour = \"red\"\n",
       "unknown field `colour`, expected one of `base`, `palette`, `fonts`, `logo`, `logo_height`, `radius`, "
       "`density`, `header`, `logo_position`"},
      {"[theme]\nlogo_height = -1\n", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [tabla, mensaje] : casos) {
    auto r = modelo::Sitio::leer(std::string(kSitio) + tabla);
    ASSERT_FALSE(r.ok()) << tabla;
    EXPECT_EQ(ultima_linea(r.error()), mensaje) << tabla;
  }
  auto r = modelo::Sitio::leer(std::string(kSitio) + "[shop]\ncurrency = \"PEN\"\ncolour = \"red\"\n");
  EXPECT_TRUE(r.error().starts_with("TOML parse error at line 6, column 1\n")) << r.error();

  // A theme table, even an empty one, is a theme; no table, no theme.
  s = modelo::Sitio::leer(std::string(kSitio) + "theme = {}\n");
  ASSERT_TRUE(s.ok()) << s.error();
  // An optional equals a plain value only when it holds one, so this also proves that the empty
  // table was not read as an absent theme.
  EXPECT_EQ(s->theme, tema::Tema{});
  s = modelo::Sitio::leer(std::string(kSitio) + "[theme]\nbase = \"store\"\n[theme.palette]\ntext = \"#000\"\n");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->theme->base, "store");
  EXPECT_EQ(s->theme->palette.at("text"), "#000");
}

}  // namespace
}  // namespace pelmo_core::tienda
