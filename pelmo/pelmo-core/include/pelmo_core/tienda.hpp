// The shop: its settings (the `[shop]` table of the site file, `Tienda`), their checks against
// the rest of the site, the products read from the entries of the shop's type, and the
// conversion of prices between decimal text and integer minor units. Every amount is a
// signed 64-bit count of minor units (10^-decimals of the currency); nothing here rounds:
// a price with more decimals than the currency allows is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/medios.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_core::modelo {
struct Sitio;
struct Entrada;
}  // namespace pelmo_core::modelo

namespace pelmo_core::tienda {

// The defaults of `type` and `checkout`.
constexpr std::string_view producto() { return "product"; }
constexpr std::string_view pago() { return "/_shop/checkout"; }

struct Tienda {
  std::string currency;  // ISO 4217, three capitals
  std::uint32_t decimals = 2;
  std::string type = std::string(producto());
  std::string checkout = std::string(pago());
  std::map<std::string, std::string, std::less<>> instructions;  // language code -> how to pay
  std::vector<std::string> payment;                              // online methods, as written
  std::optional<std::string> mail_image;                         // media name or https URL
  std::optional<std::string> orders_url;
  std::optional<std::uint32_t> hold_hours;

  // The absolute URL of the image of order mails: an https value unchanged, a media name under
  // the site URL and its media prefix; none without an image, or for an http one (refused by
  // `validar_imagen_correo`).
  std::optional<std::string> url_imagen_correo(const modelo::Sitio& sitio) const;

  friend bool operator==(const Tienda&, const Tienda&) = default;
};

struct Variante {
  std::string name;  // trimmed, unique within the product
  std::int64_t price = 0;
  std::optional<std::uint32_t> stock;
  bool available = true;
};

struct Producto {
  std::optional<std::int64_t> price;
  std::vector<Variante> variants;
  std::optional<std::uint32_t> stock;
  bool available = true;
};

// Problems of the settings against the site's types and languages: currency, decimals,
// checkout, type, payment, instructions, in that order.
Hallazgos validar(const Tienda& tienda, const modelo::Sitio& sitio);
// Problems of `orders_url` and `mail_image`.
Hallazgos validar_imagen_correo(const Tienda& tienda, const Medios& medios);

// A price (text, integer or float) in minor units, or the one message that refuses it.
base::Resultado<std::int64_t, Mensaje> precio(const modelo::Valor& valor, std::uint32_t decimales);
// An amount as "45.50": "." and exactly `decimales` fraction digits, no currency, no grouping.
// Counts of decimals above 18, which no currency has, are shown with 18.
std::string mostrar(std::int64_t cantidad, std::uint32_t decimales);

// The entry's product (price, stock and variants, read in the base language), or every problem
// found in it.
base::Resultado<Producto, Hallazgos> producto_de(const modelo::Entrada& entrada, const modelo::Sitio& sitio,
                                                 const Tienda& tienda);

}  // namespace pelmo_core::tienda
