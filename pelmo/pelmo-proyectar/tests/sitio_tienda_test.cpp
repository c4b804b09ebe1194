// A whole projection of the fixture shop: theme, blocks with forms, products, members and the
// newsletter. Every public and members' path, and what each generated piece puts on its pages.
#include <gtest/gtest.h>

#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/boletin.hpp"
#include "pelmo_proyectar/cliente.hpp"
#include "pelmo_proyectar/cuentas.hpp"
#include "pelmo_proyectar/proyectar.hpp"
#include "pelmo_proyectar/tienda.hpp"
#include "sitio_ayuda.hpp"

namespace pelmo_proyectar {
namespace {

const std::filesystem::path SITIO = std::filesystem::path(FIXTURES_DIR) / "sitios" / "tienda";

// One path per line in the order of the vector, so comparing the result checks order and
// duplicates as well as presence.
std::string rutas(const std::vector<Pagina>& paginas) {
  std::string s;
  for (const auto& p : paginas) s += p.ruta + "\n";
  return s;
}

// The path carries a hash of the contents, as in "/assets/pelmo-forms.{hash}.js". Expected names
// are computed from the embedded text, so editing a script or stylesheet does not break these
// tests.
std::string activo(std::string_view nombre, std::string_view extension, std::string_view texto) {
  return "/assets/" + std::string(nombre) + "." + hash8(base::vista(texto)) + std::string(extension);
}

bool contiene(const std::string& texto, std::string_view parte) { return texto.find(parte) != std::string::npos; }

// One projection of the fixture shop serves the whole suite. The tests treat both shared objects
// as read-only; one that needs a changed site copies the project and projects the copy.
class SitioTienda : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The project is kept beside its output because
  // the tests compute expected documents from its site and entries.
  static void SetUpTestSuite() {
    proyecto_ = new pelmo_core::carpeta::Proyecto(prueba::leer(SITIO));
    auto r = proyectar(*proyecto_, {});
    ASSERT_TRUE(r) << prueba::defectos(r.error());
    salida_ = new Salida(std::move(*r));
  }
  static void TearDownTestSuite() {
    delete salida_;
    delete proyecto_;
  }
  // Looks among the public pages alone: a members' path gives the "(no …)" text here.
  static std::string publico(std::string_view ruta) { return prueba::texto(salida_->paginas, ruta); }

  static inline pelmo_core::carpeta::Proyecto* proyecto_ = nullptr;
  static inline Salida* salida_ = nullptr;
};

TEST_F(SitioTienda, CadaRutaPublicaYDeMiembros) {
  const std::string bloques = activo("pelmo-bloques", ".css", cliente::bloques_css());
  const std::string forms = activo("pelmo-forms", ".js", cliente::forms_js());
  const std::string tienda = activo("pelmo-tienda", ".js", cliente::tienda_js());
  // The theme stylesheet is generated from the site's theme, so no embedded text gives its hash.
  // It is found by its prefix, and then its name is checked against the hash of its own bytes.
  const auto* tema = [] {
    for (const auto& p : salida_->paginas)
      if (p.ruta.starts_with("/assets/pelmo-tema.")) return &p;
    return static_cast<const Pagina*>(nullptr);
  }();
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(tema, nullptr);
  EXPECT_EQ(tema->ruta, activo("pelmo-tema", ".css", tema->bytes));
  // The complete list, in path order: a page too many fails as surely as one missing. The product
  // "nuevo", which the catalog lists only when asked for drafts, has no page here. Spanish pages
  // sit at the root and English ones under "/en".
  EXPECT_EQ(rutas(salida_->paginas), "/account/index.html\n"
                                     "/account/reset/index.html\n" +
                                         bloques + "\n" + forms + "\n" + tema->ruta + "\n" + tienda +
                                         "\n"
                                         "/cart/index.html\n"
                                         "/contacto/index.html\n"
                                         "/en/account/index.html\n"
                                         "/en/account/reset/index.html\n"
                                         "/en/cart/index.html\n"
                                         "/en/newsletter/index.html\n"
                                         "/en/tienda/index.html\n"
                                         "/en/tienda/shirt/index.html\n"
                                         "/newsletter/index.html\n"
                                         "/pelmo-forms.json\n"
                                         "/pelmo-newsletter.json\n"
                                         "/pelmo-search/en.idx\n"
                                         "/pelmo-search/es.idx\n"
                                         "/robots.txt\n"
                                         "/shop/catalog.json\n"
                                         "/sitemap.xml\n"
                                         "/tienda/agotado/index.html\n"
                                         "/tienda/camisa/index.html\n"
                                         "/tienda/chal/index.html\n"
                                         "/tienda/index.html\n"
                                         "/tienda/libro/index.html\n"
                                         "/tienda/taza/index.html\n");
  // Members' files travel in a list of their own. Together with the exact public list above, this
  // shows that the protected image and page do not also come out as public.
  EXPECT_EQ(rutas(salida_->miembros), "/media/secreto.jpg\n/pelmo-accounts.json\n/socios/index.html\n");
  EXPECT_EQ(prueba::texto(salida_->miembros, "/pelmo-accounts.json"), cuentas::textos_correo(proyecto_->sitio));
  EXPECT_EQ(publico("/pelmo-newsletter.json"), boletin::textos_correo(proyecto_->sitio));
  EXPECT_EQ(publico("/shop/catalog.json"),
            tienda::catalogo(proyecto_->sitio, *proyecto_->sitio.shop, proyecto_->entradas, false));
  EXPECT_EQ(publico(tienda), cliente::tienda_js());
  EXPECT_EQ(publico(bloques), cliente::bloques_css());
  EXPECT_EQ(publico(forms), cliente::forms_js());
}

TEST_F(SitioTienda, PaginasDeProducto) {
  const auto camisa = publico("/tienda/camisa/index.html");
  // The theme's header loads the cart script and links the cart of the page's language.
  EXPECT_TRUE(contiene(camisa, "<script src=\"" + activo("pelmo-tienda", ".js", cliente::tienda_js()) + "\" defer></script>"));
  EXPECT_TRUE(contiene(camisa, R"(<a class="pt-carrito" href="/cart/">)")) << camisa;
  EXPECT_TRUE(contiene(publico("/en/tienda/shirt/index.html"), R"(<a class="pt-carrito" href="/en/cart/">Cart <span data-pelmo-count></span></a>)"));
  // The variants cost 2500, 3000 and 3000 in hundredths, so the line shows the lowest, 25.00, with
  // "desde" because they differ. The name holds quotes, an ampersand and angle brackets, which
  // must be escaped to stay inside the attribute.
  EXPECT_TRUE(contiene(camisa, R"(<p class="pt-precio">desde 25.00 PEN</p><form class="pt-comprar" data-pelmo-buy data-product="camisa" data-name="Camisa &quot;Andes&quot; &amp; &lt;lana&gt;" data-stock="/_shop/checkout/stock")"))
      << camisa;
  EXPECT_TRUE(contiene(publico("/en/tienda/shirt/index.html"), R"(data-name="Andes shirt")"));
  // This product has no title, so its key stands in as the name.
  EXPECT_TRUE(contiene(publico("/tienda/libro/index.html"), R"(data-product="libro" data-name="libro")"));
  EXPECT_TRUE(contiene(publico("/tienda/agotado/index.html"), "class=\"pb-boton\" disabled>"));
  // A single price of 1250 prints as 12.50, without "desde".
  EXPECT_TRUE(contiene(publico("/tienda/index.html"), R"(<a href="/tienda/taza/">Taza</a> <span class="pt-precio">12.50 PEN</span>)"));
  // Past validation, a product that cannot be read gets no buy form and no price, and the
  // projection goes on.
  auto p = *proyecto_;
  // Works on a copy of the project, since the shared one serves the other tests. The new key and
  // slug give the cloned entry a path of its own beside "/tienda/taza/", and erasing the price is
  // what makes it unreadable as a product.
  p.entradas.push_back(*std::find_if(p.entradas.begin(), p.entradas.end(), [](const auto& e) { return e.clave == "taza"; }));
  p.entradas.back().clave = "roto";
  p.entradas.back().versiones["es"].slug = "roto";
  p.entradas.back().versiones["es"].campos.erase("price");
  auto r = proyectar_con(p, {}, {});
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  const auto roto = prueba::texto(r->paginas, "/tienda/roto/index.html");
  EXPECT_FALSE(contiene(roto, "data-pelmo-buy")) << roto;
  EXPECT_FALSE(contiene(roto, "pt-precio")) << roto;
  // The catalog leaves the product out too, so the page and the catalog agree that it cannot be
  // bought.
  EXPECT_FALSE(contiene(prueba::texto(r->paginas, "/shop/catalog.json"), "roto"));
}

TEST_F(SitioTienda, PaginasQueHablanConLosLectores) {
  const auto carrito = publico("/en/cart/index.html");
  // The cart page is an empty shell for the script: its addresses and language go in data
  // attributes, and its texts in a JSON element that the same page carries.
  EXPECT_TRUE(contiene(carrito,
                       R"(<div class="pt-articulo pt-carrito-pagina" data-pelmo-cart data-catalog="/shop/catalog.json" data-checkout="/_shop/checkout" data-lang="en"><h1>Cart</h1><noscript>The cart needs JavaScript.</noscript></div><script type="application/json" id="pelmo-shop-t">)" +
                           tienda::textos("en") + "</script>"))
      << carrito;
  EXPECT_TRUE(carrito.starts_with("<!DOCTYPE html><html lang=\"en\">"));
  const auto cuenta = publico("/en/account/index.html"), reinicio = publico("/en/account/reset/index.html");
  // The account page and the reset page are told apart by their forms: login belongs to the first
  // and reset to the second, and neither may show the other's.
  EXPECT_TRUE(contiene(cuenta, R"(<form data-pelmo-action="login">)"));
  EXPECT_FALSE(contiene(cuenta, R"(data-pelmo-action="reset")"));
  EXPECT_TRUE(contiene(reinicio, R"(<h1>A new password</h1>)"));
  EXPECT_TRUE(contiene(reinicio, R"(data-pelmo-action="reset")"));
  EXPECT_FALSE(contiene(reinicio, R"(data-pelmo-action="login")"));
  EXPECT_FALSE(contiene(cuenta, "noindex")) << "a themed site keeps its own head";
  EXPECT_TRUE(contiene(cuenta, "<script>" + std::string(cliente::cuentas_js()) + "</script>"));
  const auto boletin = publico("/newsletter/index.html");
  // The hidden field carries the page's language along with the subscription, "es" for the page at
  // the root.
  EXPECT_TRUE(contiene(boletin, R"(<input type="hidden" name="lang" value="es">)"));
  EXPECT_TRUE(contiene(boletin, "<script>" + std::string(cliente::boletin_js()) + "</script>"));
  // The blocks' page links the blocks stylesheet and the forms script.
  const auto contacto = publico("/contacto/index.html");
  EXPECT_TRUE(contiene(contacto, activo("pelmo-bloques", ".css", cliente::bloques_css()))) << contacto;
  EXPECT_TRUE(contiene(contacto, activo("pelmo-forms", ".js", cliente::forms_js()))) << contacto;
  EXPECT_TRUE(contiene(contacto, "data-pelmo-form")) << contacto;
}

TEST_F(SitioTienda, UnHiloYMuchosDanLoMismo) {
  auto uno = proyectar(*proyecto_, Opciones{.hilos = 1});
  ASSERT_TRUE(uno);
  // Compares the vectors element by element, so the order of the files must not depend on how the
  // work was shared among threads. The shared output was made with the default options.
  EXPECT_EQ(uno->paginas, salida_->paginas);
  EXPECT_EQ(uno->miembros, salida_->miembros);
}

// Without a theme the built-in account, cart and newsletter pages are documents of their own.
TEST(SitioSinTema, DocumentosPropios) {
  // Reads its own project instead of using the suite's, because the theme and the templates are
  // changed below.
  auto p = prueba::leer(SITIO);
  p.sitio.theme.reset();
  // With the theme gone, every type is pointed at the one small template defined below, for its
  // entries and for its list.
  for (auto& t : p.sitio.types) t.template_ = "x";
  for (auto& t : p.sitio.types) t.list_template = "x";
  p.plantillas["x"] = "{{{entry.buy}}}";
  auto r = proyectar(p, {});
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  const auto cuenta = prueba::texto(r->paginas, "/account/index.html");
  // The built-in head asks search engines not to index the account page, unlike the themed site,
  // whose account page has no "noindex".
  EXPECT_TRUE(cuenta.starts_with(R"(<!DOCTYPE html><html lang="es"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><meta name="robots" content="noindex"><title>)"))
      << cuenta;
  const auto boletin = prueba::texto(r->paginas, "/en/newsletter/index.html");
  // The newsletter page has no robots tag, and the site's title is escaped inside its own.
  EXPECT_TRUE(boletin.starts_with(R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><title>The newsletter · Tienda &lt;Chica&gt;</title></head><body><div class="pt-articulo pt-boletin">)"))
      << boletin;
  const auto carrito = prueba::texto(r->paginas, "/cart/index.html");
  // The cart script closes the head. Being deferred, it runs once the document is parsed, when the
  // cart's element already exists.
  EXPECT_TRUE(contiene(carrito, "<script src=\"" + activo("pelmo-tienda", ".js", cliente::tienda_js()) + "\" defer></script></head><body>"))
      << carrito;
}

}  // namespace
}  // namespace pelmo_proyectar
