/*
 * Checks the shop's settings, turns the price, stock and variants of an entry into a product, and
 * converts amounts to and from text. An amount is a whole number of the smallest unit: precio
 * scales a value up by the shop's decimals, and mostrar puts the point back. producto_de relies on
 * precio and stock_de for both the product and its variants, and gives either a complete product
 * or its list of findings. The checks gather findings as they go, so one pass can report several
 * problems.
 */
#include "pelmo_core/tienda.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "pelmo_core/modelo.hpp"
#include "base/espacios.hpp"
#include "unir.hpp"

namespace pelmo_core::tienda {
namespace {

using modelo::Valor;

constexpr std::array<std::string_view, 1> kMetodosDePago{"paypal"};
constexpr std::array<std::string_view, 5> kImagenesDeCorreo{"png", "jpg", "jpeg", "gif", "webp"};
constexpr std::int64_t kStockMaximo = 1000000;
constexpr std::uint32_t kDecimalesMostrables = 18;

// True for an empty text as well, so a caller that needs a digit must test for that itself.
bool solo_digitos(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Changes only A to Z; bytes of other characters pass through untouched.
std::string minusculas_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text a price value is judged by, or nothing for a value of another kind.
std::optional<std::string> texto_de_precio(const Valor& v) {
  if (const auto* s = v.como<std::string>()) return std::string(base::recortar_espacios(*s));
  if (const auto* n = v.como<std::int64_t>()) return std::to_string(*n);
  if (const auto* d = v.como<double>()) {
    // Shortest text that reads back as the same float, never with an exponent.
    char buf[400];
    // Fixed notation can need over 300 digits for a very large or very small double, hence the big
    // buffer. Infinity and NaN come out as words, which precio then rejects for not being digits.
    auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    return std::string(buf, fin);
  }
  return std::nullopt;
}

// Appends `digitos` to `n` (n * 10^k + digits), false when it leaves the signed 64-bit range.
bool anexar(std::int64_t& n, std::string_view digitos) {
  // Expects `n` not to be negative and `digitos` to hold only digits. The limit is tested before
  // multiplying, because signed overflow is undefined: at n = 922337203685477580 a 7 still fits
  // and an 8 does not. After a failure `n` keeps the digits added so far.
  for (char c : digitos) {
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

// Accepts only an integer from 0 to kStockMaximo; a float such as 5.0 or a text such as "5" gives
// nothing.
std::optional<std::uint32_t> stock_de(const Valor& v) {
  const auto* n = v.como<std::int64_t>();
  if (!n || *n < 0 || *n > kStockMaximo) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The pointer refers to the value inside the table and is null when the key is absent.
const Valor* en(const modelo::Tabla& t, std::string_view clave) {
  auto it = t.find(clave);
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace

Hallazgos validar(const Tienda& t, const modelo::Sitio& sitio) {
  Hallazgos h;
  if (t.currency.size() != 3 ||
      !std::all_of(t.currency.begin(), t.currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    h.emplace_back("currency", Mensaje("pelmo-def-currency").con("currency", t.currency));
  if (t.decimals > 4) h.emplace_back("decimals", Mensaje("pelmo-def-decimals").con("n", std::to_string(t.decimals)));
  if (!t.checkout.starts_with('/')) h.emplace_back("checkout", Mensaje("pelmo-def-not-a-path").con("path", t.checkout));
  // The shop's type must exist and declare at least one of the two fields, as producto_de takes
  // prices from them.
  if (const modelo::Tipo* tipo = sitio.tipo(t.type); !tipo)
    h.emplace_back("type", Mensaje("pelmo-def-type-missing").con("type", t.type));
  else if (!tipo->campo("price") && !tipo->campo("variants"))
    h.emplace_back("type", Mensaje("pelmo-def-type-no-price").con("type", t.type));
  for (const std::string& metodo : t.payment)
    if (std::find(kMetodosDePago.begin(), kMetodosDePago.end(), metodo) == kMetodosDePago.end())
      h.emplace_back("payment", Mensaje("pelmo-def-payment").con("value", metodo).con("options", unir(kMetodosDePago)));
  for (const auto& [codigo, texto] : t.instructions)
    if (std::none_of(sitio.languages.begin(), sitio.languages.end(), [&](const auto& l) { return l.code == codigo; }))
      h.emplace_back("instructions", Mensaje("pelmo-def-not-a-site-language").con("lang", codigo));
  return h;
}

// Also checks orders_url, which is judged even when there is no mail image.
Hallazgos validar_imagen_correo(const Tienda& t, const Medios& medios) {
  Hallazgos h;
  if (t.orders_url && !t.orders_url->starts_with("https://") && !t.orders_url->starts_with("http://"))
    h.emplace_back("orders_url", Mensaje("pelmo-def-orders-url").con("url", *t.orders_url));
  if (!t.mail_image) return h;
  const std::string& imagen = *t.mail_image;
  const std::size_t punto = imagen.rfind('.');
  // Without a dot the whole name is taken as the extension, so "logo" is reported as not an image.
  // Lowercasing lets "PNG" pass.
  const std::string extension = minusculas_ascii(punto == std::string::npos ? imagen : imagen.substr(punto + 1));
  if (extension == "svg")
    h.emplace_back("mail_image", Mensaje("pelmo-def-mail-svg").con("image", imagen));
  else if (std::find(kImagenesDeCorreo.begin(), kImagenesDeCorreo.end(), extension) == kImagenesDeCorreo.end())
    h.emplace_back("mail_image", Mensaje("pelmo-def-mail-not-image").con("image", imagen));
  // Independent of the extension check above, so an svg over plain http gets two findings. Only a
  // name that is not a web address is looked up among the media.
  if (imagen.starts_with("http://")) {
    h.emplace_back("mail_image", Mensaje("pelmo-def-mail-http"));
  } else if (!imagen.starts_with("https://") && !hay_medio(medios, imagen)) {
    h.emplace_back("mail_image", Mensaje("pelmo-def-not-in-media").con("media", nombre_de_medio(imagen)));
  }
  return h;
}

// Empty when there is no image or it uses plain http, the case validar_imagen_correo reports. An
// https address is returned as written, and other names are placed under the site's media path.
std::optional<std::string> Tienda::url_imagen_correo(const modelo::Sitio& sitio) const {
  if (!mail_image || mail_image->starts_with("http://")) return std::nullopt;
  if (mail_image->starts_with("https://")) return *mail_image;
  std::string_view url = sitio.url;
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url) + sitio.medios() + "/" + std::string(nombre_de_medio(*mail_image));
}

// Reads a price as a whole number of the smallest unit, without going through floating point
// arithmetic. With 2 decimals, "12.5" splits into "12" and "5", is joined to 125 and padded once
// to 1250.
base::Resultado<std::int64_t, Mensaje> precio(const Valor& valor, std::uint32_t decimales) {
  const std::optional<std::string> texto = texto_de_precio(valor);
  if (!texto) return base::fallo(Mensaje("pelmo-def-price-kind"));
  // Without a point the whole text is the integer part. Both parts are views into `texto`, which
  // must stay alive while they are used.
  const std::size_t punto = texto->find('.');
  const std::string_view entero = std::string_view(*texto).substr(0, punto);
  const std::string_view fraccion =
      punto == std::string::npos ? std::string_view() : std::string_view(*texto).substr(punto + 1);
  // A sign or a comma fails here, and so does ".5" for its empty integer part, while "12." is
  // accepted as 12.
  if (entero.empty() || !solo_digitos(entero) || !solo_digitos(fraccion))
    return base::fallo(Mensaje("pelmo-def-price-chars").con("text", *texto));
  // Extra decimals are refused rather than rounded: with 2 decimals "1.234" fails, and so does
  // "1.500".
  if (fraccion.size() > decimales)
    return base::fallo(
        Mensaje("pelmo-def-price-decimals").con("text", *texto).con("decimals", std::to_string(decimales)));
  std::int64_t cantidad = 0;
  bool cabe = anexar(cantidad, entero) && anexar(cantidad, fraccion);
  // The padding zeros; once the amount is 0 more of them change nothing.
  for (std::uint32_t k = fraccion.size(); cabe && cantidad != 0 && k < decimales; ++k) cabe = anexar(cantidad, "0");
  if (!cabe) return base::fallo(Mensaje("pelmo-def-price-big").con("text", *texto));
  return cantidad;
}

std::string mostrar(std::int64_t cantidad, std::uint32_t decimales) {
  decimales = std::min(decimales, kDecimalesMostrables);
  // Digits of the magnitude (unsigned, so the lowest amount has one too).
  const std::uint64_t magnitud =
      cantidad < 0 ? 0 - static_cast<std::uint64_t>(cantidad) : static_cast<std::uint64_t>(cantidad);
  std::string digitos = std::to_string(magnitud);
  const std::string signo = cantidad < 0 ? "-" : "";
  if (decimales == 0) return signo + digitos;
  // Pads so that a digit always stands before the point. With 2 decimals, 5 becomes "005" and then
  // "0.05"; -1250 becomes "-12.50".
  if (digitos.size() <= decimales) digitos.insert(0, decimales + 1 - digitos.size(), '0');
  digitos.insert(digitos.size() - decimales, 1, '.');
  return signo + digitos;
}

// Reads the fields in the site's base language. A single finding anywhere means that no product is
// returned.
base::Resultado<Producto, Hallazgos> producto_de(const modelo::Entrada& entrada, const modelo::Sitio& sitio,
                                                 const Tienda& tienda) {
  Hallazgos h;
  Producto p;
  auto campo = [&](std::string_view nombre) { return entrada.campo(sitio.base(), nombre, sitio); };

  if (const Valor* v = campo("price")) {
    auto r = precio(*v, tienda.decimals);
    if (r)
      p.price = *r;
    else
      h.emplace_back("price", std::move(r).error());
  }
  if (const Valor* v = campo("stock")) {
    p.stock = stock_de(*v);
    if (!p.stock) h.emplace_back("stock", Mensaje("pelmo-def-stock"));
  }
  if (const Valor* v = campo("variants")) {
    const modelo::Lista* items = v->como<modelo::Lista>();
    if (!items) {
      h.emplace_back("variants", Mensaje("pelmo-def-variants-shape"));
      // There are no items to walk, so it stops here, handing back the price and stock findings
      // gathered before.
      return base::fallo(std::move(h));
    }
    // Counts from 1 because the number is shown in the message about a nameless variant.
    for (std::size_t n = 1; n <= items->size(); ++n) {
      const auto* item = (*items)[n - 1].como<modelo::Tabla>();
      const Valor* nombre_valor = item ? en(*item, "name") : nullptr;
      const std::string* escrito = nombre_valor ? nombre_valor->como<std::string>() : nullptr;
      if (!escrito || base::solo_espacios(*escrito)) {
        h.emplace_back("variants", Mensaje("pelmo-def-variant-no-name").con("n", std::to_string(n)));
        continue;
      }
      const std::string nombre(base::recortar_espacios(*escrito));
      // Compares trimmed names, case included, with the variants accepted so far.
      if (std::any_of(p.variants.begin(), p.variants.end(), [&](const Variante& o) { return o.name == nombre; })) {
        h.emplace_back("variants", Mensaje("pelmo-def-variant-repeated").con("name", nombre));
        continue;
      }
      auto de_variante = [&](Mensaje que) {
        return Mensaje("pelmo-def-variant").con("name", nombre).con("what", std::move(que));
      };
      // Collects the faults of one variant, so that a bad price and a bad stock are both reported
      // before it is skipped.
      std::vector<Mensaje> faltas;
      Variante variante{nombre};
      if (const Valor* pv = en(*item, "price")) {
        auto r = precio(*pv, tienda.decimals);
        if (r)
          variante.price = *r;
        else
          faltas.push_back(de_variante(std::move(r).error()));
      } else if (p.price) {
        // A variant without its own price takes the product's. If that one is absent or failed to
        // read, the variant is reported as having no price.
        variante.price = *p.price;
      } else {
        faltas.push_back(Mensaje("pelmo-def-variant-no-price").con("name", nombre));
      }
      if (const Valor* sv = en(*item, "stock")) {
        variante.stock = stock_de(*sv);
        if (!variante.stock) faltas.push_back(de_variante(Mensaje("pelmo-def-stock")));
      }
      if (!faltas.empty()) {
        for (Mensaje& m : faltas) h.emplace_back("variants", std::move(m));
        continue;
      }
      // An empty stock compares unequal to 0, so a variant without a stock count is available;
      // only a count of 0 makes it unavailable.
      variante.available = variante.stock != 0u;
      p.variants.push_back(std::move(variante));
    }
  }
  // A price that was written but failed to read already has its finding, so the entry is not also
  // reported as unsellable.
  const bool con_problema_de_precio = std::any_of(h.begin(), h.end(), [](const auto& f) { return f.first == "price"; });
  if (!p.price && p.variants.empty() && !con_problema_de_precio)
    h.emplace_back("price", Mensaje("pelmo-def-unsellable"));
  if (!h.empty()) return base::fallo(std::move(h));
  p.available = p.stock != 0u;
  return p;
}

}  // namespace pelmo_core::tienda
