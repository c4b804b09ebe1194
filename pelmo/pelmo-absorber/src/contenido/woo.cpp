/*
 * Reads a WooCommerce shop through its store interface and recognises the pages WooCommerce itself
 * fills. `catalogo` lists the products, asks for each variation separately to learn its price and
 * stock, and builds one record per usable product with the help of the functions above it. A
 * failed listing gives no catalogue, while a broken product or variation is only skipped.
 * `pagina_woo` works apart from this, from a page's slug and content alone.
 */
#include "pelmo_absorber/contenido/woo.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>

#include "base/espacios.hpp"
#include "lectura.hpp"
#include "pelmo_absorber/contenido/textos.hpp"
#include "pelmo_absorber/html.hpp"
#include "texto.hpp"

namespace pelmo_absorber::contenido::woo {

using nlohmann::json;

namespace {

constexpr std::size_t kResumen = 160;

// The first character in upper case (full mapping: "ß" gives "SS").
std::string capital(std::string_view s) {
  if (s.empty()) return {};
  const std::size_t n = base::leer_escalar(s).largo;
  std::string r;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(n)))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(r);
  return r + std::string(s.substr(n));
}

std::optional<Url> absoluta(const json* j) {
  const auto t = texto_de(j);
  if (!t) return std::nullopt;
  return Url::parsear(*t);
}

// Gives an empty array when the member is missing or is not an array, so callers can loop without
// a check. Otherwise the reference points into `item`, which must outlive it.
const json& lista(const json& item, std::string_view nombre) {
  static const json vacia = json::array();
  const json* j = miembro(item, nombre);
  return j && j->is_array() ? *j : vacia;
}

// "Name: shown value" parts, the value shown by the product's own term of that slug.
std::string nombre_de_variacion(const json& variacion, const json& producto) {
  // For the name "color" and the value "azul-marino", a product term with that slug named "Azul
  // marino" gives "Color: Azul marino". A value without a matching term is shown as it stands, and
  // an empty value is left out.
  std::string r;
  for (const json& a : lista(variacion, "attributes")) {
    const auto nombre = texto_de(miembro(a, "name"));
    const auto valor = texto_de(miembro(a, "value"));
    if (!nombre || !valor || valor->empty()) continue;
    std::string mostrado = *valor;
    for (const json& propio : lista(producto, "attributes")) {
      if (texto_de(miembro(propio, "name")) != nombre) continue;
      for (const json& t : lista(propio, "terms"))
        if (texto_de(miembro(t, "slug")) == valor)
          if (auto n = texto_de(miembro(t, "name"))) {
            mostrado = *n;
            break;
          }
      // The first product attribute with this name decides, whether or not one of its terms
      // matched.
      break;
    }
    if (!r.empty()) r += ", ";
    r += capital(entidades(*nombre)) + ": " + entidades(mostrado);
  }
  return r;
}

// Up to 160 characters, cut back to the last space within them, with "…" when cut.
std::optional<std::string> resumen_de(const json& item) {
  // A short description that has text is returned whole; the limit applies only to the long one.
  if (const auto corta = texto_de(miembro(item, "short_description"))) {
    std::string p = plano(*corta);
    if (!p.empty()) return p;
  }
  const std::string p = plano(texto_de(miembro(item, "description")).value_or(""));
  if (p.empty()) return std::nullopt;
  std::size_t bytes = 0;
  // Counts characters while adding up their bytes, so the cut never falls inside a multi-byte
  // character.
  for (std::size_t n = 0; n < kResumen && bytes < p.size(); ++n) bytes += base::leer_escalar(std::string_view(p).substr(bytes)).largo;
  if (bytes >= p.size()) return p;
  std::string r = p.substr(0, bytes);
  // `plano` leaves single spaces between words, so this drops the last piece, which may be half a
  // word. A text with no space in it stays cut at the limit.
  if (const auto espacio = r.rfind(' '); espacio != std::string::npos) r.resize(espacio);
  return r + "…";
}

}  // namespace

// Accepts only an optional sign followed by digits: "1999" gives 1999 and "-5" gives -5, while
// "19.99", "+" and an empty text give none. A number too large for 64 bits gives none too.
std::optional<std::int64_t> menor(const json& item) {
  const json* precios = miembro(item, "prices");
  const auto t = texto_de(precios ? miembro(*precios, "price") : nullptr);
  if (!t || t->empty()) return std::nullopt;
  std::string_view s = *t;
  bool negativo = false;
  if (s.front() == '+' || s.front() == '-') {
    negativo = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Read with its sign so that the lowest value still fits.
  const std::string con_signo = (negativo ? "-" : "") + std::string(s);
  std::int64_t v = 0;
  const auto [fin, ec] = std::from_chars(con_signo.data(), con_signo.data() + con_signo.size(), v);
  if (ec != std::errc() || fin != con_signo.data() + con_signo.size()) return std::nullopt;
  return v;
}

std::optional<Catalogo> catalogo(Api& api) {
  auto items = api.paginado(
      [](std::int32_t n) { return "wp-json/wc/store/v1/products?per_page=100&page=" + std::to_string(n); }, "products");
  if (!items) return std::nullopt;
  Catalogo c;
  for (const json& item : *items) {
    // The currency comes from the first product that names one. This runs before the type test, so
    // a product that is then omitted can still supply it. Decimals fall back to 2 when missing or
    // negative.
    if (c.moneda.empty())
      if (const json* precios = miembro(item, "prices")) {
        c.moneda = texto_de(miembro(*precios, "currency_code")).value_or("");
        const auto digitos = entero(miembro(*precios, "currency_minor_unit"));
        c.decimales = digitos && *digitos >= 0 ? static_cast<std::uint32_t>(*digitos) : 2;
      }
    const auto tipo = texto_de(miembro(item, "type"));
    // A missing type differs from both names, so it is counted as omitted too.
    if (tipo != "simple" && tipo != "variable") {
      ++c.omitidos;
      continue;
    }
    const auto enlace = absoluta(miembro(item, "permalink"));
    if (!enlace) continue;
    Producto p;
    p.ruta = enlace->ruta();
    for (const json& v : lista(item, "variations")) {
      const auto id = entero(miembro(v, "id"));
      if (!id) continue;
      // One request per variation. If it fails or the answer has no readable price, only that
      // variation is lost.
      auto doc = api.json("wp-json/wc/store/v1/products/" + std::to_string(*id));
      if (!doc) continue;
      const auto precio = menor(*doc);
      if (!precio) continue;
      const json* existencias = miembro(*doc, "is_in_stock");
      p.variantes.emplace_back(nombre_de_variacion(v, item), *precio,
                               existencias && existencias->is_boolean() && !existencias->get<bool>());
    }
    // The product's own price comes first, then the lowest among its variants: 1500 and 1200 give
    // 1200. With neither, the product is dropped without being counted in `omitidos`.
    if (const auto precio = menor(item)) {
      p.precio = *precio;
    } else if (!p.variantes.empty()) {
      p.precio = std::get<1>(*std::min_element(p.variantes.begin(), p.variantes.end(), [](const auto& a, const auto& b) {
        return std::get<1>(a) < std::get<1>(b);
      }));
    } else {
      continue;
    }
    for (const json& imagen : lista(item, "images"))
      if (auto u = absoluta(miembro(imagen, "src"))) p.imagenes.push_back(std::move(*u));
    // Marked as an entry with no month and no slug, so that `Viejas::alias` makes only the "/?p="
    // rule for it.
    if (const auto id = entero(miembro(item, "id"))) p.publicada = Publicada{p.ruta, std::nullopt, "", *id, true};
    if (auto slug = texto_de(miembro(item, "slug"))) {
      p.slug = std::move(*slug);
    } else {
      // Without a slug the path serves instead: "/product/taza/" gives "product-taza".
      const auto a = p.ruta.find_first_not_of('/');
      p.slug = a == std::string::npos ? "" : p.ruta.substr(a, p.ruta.find_last_not_of('/') - a + 1);
      std::replace(p.slug.begin(), p.slug.end(), '/', '-');
    }
    p.nombre = entidades(texto_de(miembro(item, "name")).value_or(""));
    p.resumen = resumen_de(item);
    p.descripcion = texto_de(miembro(item, "description")).value_or("");
    for (const json& cat : lista(item, "categories"))
      if (const auto nombre = texto_de(miembro(cat, "name"))) {
        const auto l = absoluta(miembro(cat, "link"));
        p.categorias.emplace_back(entidades(*nombre), l ? std::optional(l->ruta()) : std::nullopt);
      }
    const json* existencias = miembro(item, "is_in_stock");
    p.agotado = existencias && existencias->is_boolean() && !existencias->get<bool>();
    c.productos.push_back(std::move(p));
  }
  return c;
}

// Marks in the content decide first, whatever the slug says. The slug counts only when the page
// has nothing of its own, so a page named "cart" with other text in it is not taken for the cart.
std::optional<PaginaWoo> pagina_woo(std::string_view slug, std::string_view contenido) {
  const std::string c = minusculas_ascii(contenido);
  const auto tiene = [&](std::string_view a, std::string_view b) {
    return c.find(a) != std::string::npos || c.find(b) != std::string::npos;
  };
  if (tiene("woocommerce/cart", "woocommerce-cart")) return PaginaWoo::Carrito;
  if (tiene("woocommerce/checkout", "woocommerce-checkout")) return PaginaWoo::Pago;
  if (tiene("woocommerce/customer-account", "woocommerce-myaccount")) return PaginaWoo::Cuenta;
  const std::string_view recortado = base::recortar_espacios(c);
  const bool vacio = recortado.empty() || recortado == "<div class=\"woocommerce\"></div>";
  // The shop is also accepted when its content holds product blocks, but only under its usual
  // slug.
  if (slug == "shop" && (vacio || c.find("woocommerce/product-") != std::string::npos)) return PaginaWoo::Tienda;
  if (!vacio) return std::nullopt;
  if (slug == "cart") return PaginaWoo::Carrito;
  if (slug == "checkout") return PaginaWoo::Pago;
  if (slug == "my-account") return PaginaWoo::Cuenta;
  return std::nullopt;
}

}  // namespace pelmo_absorber::contenido::woo
