/*
 * Turns shop settings and product entries into the buy form, the displayed price, the cart's texts
 * and the catalog document. boton and precio_de work on one product for a page, while catalogo
 * walks the entries and gathers their products into one JSON text. The form and the price share
 * monto for amounts, and the form and the catalog take their wording from t. Text placed in the
 * form goes through esc.
 */
#include "pelmo_proyectar/tienda.hpp"

#include <algorithm>

#include "cliente/json.hpp"
#include "foreign_schemaorg/escribir.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::tienda {

namespace {

namespace modelo = pelmo_core::modelo;
using nlohmann::json;
using pelmo_core::tienda::Variante;

constexpr std::string_view PUNTO = " \u00B7 ";

// A product that is not available closes its variants too, whatever their own flags say.
bool abierta(const Producto& p, const Variante& v) { return p.available && v.available; }

// One stock figure, on the product or on a variant, is enough. Presence is what counts, so a stock
// of 0 is still tracked.
bool rastreado(const Producto& p) {
  return p.stock || std::any_of(p.variants.begin(), p.variants.end(), [](const Variante& v) { return v.stock.has_value(); });
}

std::string monto(std::int64_t cantidad, const Tienda& t) {
  return pelmo_core::tienda::mostrar(cantidad, t.decimals) + " " + t.currency;
}

std::string t(std::string_view idioma, std::string_view id) { return lokia_localize::t_en(idioma, id); }

}  // namespace

// The meta-tag writer escapes the same four characters.
std::string esc(std::string_view texto) { return foreign_schemaorg::escribir::esc(texto); }

// Without variants the product's own flag decides. With variants, at least one must be available
// as well, so a product whose variants are all closed cannot be sold.
bool vendible(const Producto& p) {
  return p.available && (p.variants.empty() || std::any_of(p.variants.begin(), p.variants.end(),
                                                           [](const Variante& v) { return v.available; }));
}

// Builds the whole form as one string. The sold-out text is escaped once at the top because it can
// appear in three places: the data attribute, a closed option and the disabled button.
std::string boton(const Entrada& entrada, const Producto& producto, const Tienda& tienda, std::string_view idioma,
                  std::string_view carrito, std::string_view nombre) {
  const std::string agotado = esc(t(idioma, "pelmo-shop-sold-out"));
  std::string r = "<form class=\"pt-comprar\" data-pelmo-buy data-product=\"" + esc(entrada.clave) + "\" data-name=\"" +
                  esc(nombre) + "\"";
  if (rastreado(producto)) {
    // Trailing slashes are cut before "/stock" is added, so "/pay" and "/pay//" both give
    // "/pay/stock". Products without tracked stock get neither of these two attributes.
    std::string_view pago = tienda.checkout;
    while (pago.ends_with('/')) pago.remove_suffix(1);
    r += " data-stock=\"" + esc(pago) + "/stock\" data-sold-out=\"" + agotado + "\"";
  }
  r += '>';
  if (!producto.variants.empty()) {
    r += "<label>" + esc(t(idioma, "pelmo-shop-variant")) + "<select name=\"variant\">";
    for (const auto& v : producto.variants) {
      // A closed variant stays in the list, disabled and with the sold-out text after its price,
      // so the visitor can see that it exists.
      const bool abre = abierta(producto, v);
      r += "<option value=\"" + esc(v.name) + "\"" + (abre ? "" : " disabled") + ">" + esc(v.name);
      r += PUNTO;
      r += esc(monto(v.price, tienda));
      if (!abre) {
        r += PUNTO;
        r += agotado;
      }
      r += "</option>";
    }
    r += "</select></label>";
  }
  r += "<label>" + esc(t(idioma, "pelmo-shop-quantity")) +
       "<input type=\"number\" name=\"qty\" value=\"1\" min=\"1\" max=\"99\" inputmode=\"numeric\"></label>";
  if (vendible(producto))
    r += "<button type=\"submit\" class=\"pb-boton\">" + esc(t(idioma, "pelmo-shop-add")) + "</button>";
  else
    r += "<button type=\"submit\" class=\"pb-boton\" disabled>" + agotado + "</button>";
  // The message is written hidden, with its cart link already in place, and the form is closed
  // right after it.
  r += "<p class=\"pt-agregado\" role=\"status\" hidden>" + esc(t(idioma, "pelmo-shop-added"));
  r += PUNTO;
  r += "<a href=\"" + esc(carrito) + "\">" + esc(t(idioma, "pelmo-shop-see-cart")) + "</a></p></form>";
  return r;
}

// With variants, the product's own price is ignored. Variants at 500 and 800 give the "from"
// message with the amount for 500; two at 500 give the bare amount. No variants and no price give
// an empty string. The result is plain text, not escaped here.
std::string precio_de(const Producto& producto, const Tienda& tienda, std::string_view idioma) {
  if (!producto.variants.empty()) {
    // The check above guarantees at least one element, so both iterators can be dereferenced.
    const auto [menor, mayor] = std::minmax_element(producto.variants.begin(), producto.variants.end(),
                                                    [](const Variante& a, const Variante& b) { return a.price < b.price; });
    std::string texto = monto(menor->price, tienda);
    if (menor->price == mayor->price) return texto;
    return lokia_localize::t_args_en(idioma, "pelmo-shop-from", {{"price", texto}});
  }
  return producto.price ? monto(*producto.price, tienda) : std::string();
}

// The left column is the short key and the right one the message id. They do not always match, as
// with "contact" and "pelmo-shop-contact-hint", so one cannot be derived from the other.
std::string textos(std::string_view idioma) {
  static constexpr cliente::Texto FILAS[] = {
      {"title", "pelmo-shop-cart"},
      {"empty", "pelmo-shop-empty"},
      {"product", "pelmo-shop-product"},
      {"qty", "pelmo-shop-quantity"},
      {"price", "pelmo-shop-price"},
      {"subtotal", "pelmo-shop-subtotal"},
      {"total", "pelmo-shop-total"},
      {"remove", "pelmo-shop-remove"},
      {"name", "pelmo-shop-name"},
      {"email", "pelmo-shop-email"},
      {"phone", "pelmo-shop-phone"},
      {"note", "pelmo-shop-note"},
      {"contact", "pelmo-shop-contact-hint"},
      {"order", "pelmo-shop-order"},
      {"sending", "pelmo-shop-sending"},
      {"done", "pelmo-shop-done"},
      {"pay", "pelmo-shop-pay"},
      {"estimate", "pelmo-shop-estimate"},
      {"err_name", "pelmo-shop-err-name"},
      {"err_contact", "pelmo-shop-err-contact"},
      {"err_email", "pelmo-shop-err-email"},
      {"err_unavailable", "pelmo-shop-err-unavailable"},
      {"err_product", "pelmo-shop-err-product"},
      {"err_limit", "pelmo-shop-err-limit"},
      {"err_other", "pelmo-shop-err-other"},
      {"gone", "pelmo-shop-gone"},
      {"paypal", "pelmo-shop-paypal"},
      {"or_instructions", "pelmo-shop-or-instructions"},
      {"verifying", "pelmo-shop-verifying"},
      {"paid", "pelmo-shop-paid"},
      {"not_paid", "pelmo-shop-not-paid"},
      {"cancelled", "pelmo-shop-cancelled"},
  };
  return cliente::textos(idioma, FILAS);
}

// An entry gets in if it has the shop's type, is listed in this mode and yields a product.
// Sold-out products stay in with "available" false. Products are stored under the entry key, so a
// repeated key would keep the last one.
std::string catalogo(const Sitio& sitio, const Tienda& tienda, std::span<const Entrada> entradas, bool borradores) {
  const std::string& base = sitio.base();
  const auto* tipo = sitio.tipo(tienda.type);
  json productos = json::object();
  for (const auto& e : entradas) {
    if (e.tipo != tienda.type) continue;
    const bool listada = borradores ? e.estado != modelo::Estado::Archivado : e.estado == modelo::Estado::Publicado;
    if (!listada) continue;
    auto producto = pelmo_core::tienda::producto_de(e, sitio, tienda);
    if (!producto) continue;
    const auto* titulo = texto_en(e, base, "title", sitio);
    // The name falls back to the entry key. The url is empty when the type is not found, the entry
    // has no version in the base language or url_de gives nothing.
    json p = {{"name", titulo ? *titulo : e.clave},
              {"url", tipo && e.version(base) ? url_de(sitio, *tipo, e, base).value_or("") : std::string()},
              {"available", producto->available}};
    // Price and stock are left out when absent. A stock of 0 is written, because the test is for
    // presence and not for the value.
    if (producto->price) p["price"] = *producto->price;
    if (producto->stock) p["stock"] = *producto->stock;
    if (!producto->variants.empty()) {
      json variantes = json::array();
      for (const auto& v : producto->variants) {
        json o = {{"name", v.name}, {"price", v.price}, {"available", v.available}};
        if (v.stock) o["stock"] = *v.stock;
        variantes.push_back(std::move(o));
      }
      p["variants"] = std::move(variantes);
    }
    productos[e.clave] = std::move(p);
  }
  json carritos = json::object();
  // One cart address per site language: a prefix of "/es" gives "/es/cart/".
  for (const auto& l : sitio.languages) carritos[l.code] = sitio.prefijo(l.code) + "/cart/";
  json instrucciones = json::object();
  for (const auto& [codigo, texto] : tienda.instructions) instrucciones[codigo] = texto;
  // Unlike the product fields, the optional values at the top level are written as null when
  // missing, so their keys are present in every catalog.
  auto opcional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  // nlohmann reads a brace list as an object only if each element is a pair that starts with a
  // string; an element of another shape would turn the whole document into an array. The mail
  // texts are taken in the base language only.
  const json documento = {
      {"version", 1},
      {"currency", tienda.currency},
      {"decimals", tienda.decimals},
      {"instructions", std::move(instrucciones)},
      {"products", std::move(productos)},
      {"url", sitio.url},
      {"carts", std::move(carritos)},
      {"payment", tienda.payment},
      {"mail",
       {{"new_subject", t(base, "pelmo-shop-mail-new-subject")},
        {"new_body", t(base, "pelmo-shop-mail-new-body")},
        {"paid_subject", t(base, "pelmo-shop-mail-paid-subject")},
        {"paid_body", t(base, "pelmo-shop-mail-paid-body")},
        {"open", t(base, "pelmo-shop-mail-open")}}},
      {"mail_image", opcional(tienda.url_imagen_correo(sitio))},
      {"orders_url", opcional(tienda.orders_url)},
      {"hold_hours", opcional(tienda.hold_hours)},
  };
  return cliente::compacto(documento);
}

}  // namespace pelmo_proyectar::tienda
