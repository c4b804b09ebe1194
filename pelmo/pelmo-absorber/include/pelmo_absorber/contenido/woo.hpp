// A WooCommerce shop read through its public Store API (no credentials): the products with
// prices in the currency's minor unit, exactly as the API gives them, their variations and
// images; and which WordPress pages are the shop's own (list, cart, checkout, account).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmo_absorber/contenido/api.hpp"
#include "pelmo_absorber/contenido/viejas.hpp"

namespace pelmo_absorber::contenido::woo {

struct Producto {
  std::string ruta;
  std::string slug;
  std::string nombre;
  std::optional<std::string> resumen;
  std::string descripcion;
  std::vector<std::pair<std::string, std::optional<std::string>>> categorias;  // name, old path
  std::vector<Url> imagenes;
  std::vector<std::tuple<std::string, std::int64_t, bool>> variantes;  // name, price, sold out
  std::optional<Publicada> publicada;
  std::int64_t precio = 0;
  bool agotado = false;
};

struct Catalogo {
  std::string moneda;
  std::uint32_t decimales = 0;
  std::vector<Producto> productos;
  std::uint64_t omitidos = 0;  // neither "simple" nor "variable"
};

enum class PaginaWoo { Tienda, Carrito, Pago, Cuenta };

// None when the first products page fails or a page is not a list. The pages stop like a
// REST collection's: at a short page, a failing later page, a page repeating the one before,
// or the crawler's total size limit. One request more per variation.
std::optional<Catalogo> catalogo(Api& api);

std::optional<PaginaWoo> pagina_woo(std::string_view slug, std::string_view contenido);

// The item's "prices"."price" string as a signed 64-bit integer (optional sign, digits only).
std::optional<std::int64_t> menor(const nlohmann::json& item);

}  // namespace pelmo_absorber::contenido::woo
