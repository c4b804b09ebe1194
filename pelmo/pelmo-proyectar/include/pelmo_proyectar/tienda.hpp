// The static side of the shop: the buy form and price line of a product page, the texts the
// cart script shows, and `/shop/catalog.json`, which the cart script and the checkout function
// read. Pure functions of their arguments and the message catalog; none fails. The markup
// hooks and catalog member names are read by cliente/pelmo-tienda.js and must match it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pelmo_core/modelo.hpp"
#include "pelmo_core/tienda.hpp"

namespace pelmo_proyectar::tienda {

using pelmo_core::modelo::Entrada;
using pelmo_core::modelo::Sitio;
using pelmo_core::tienda::Producto;
using pelmo_core::tienda::Tienda;

// Replaces & < > and " by their references; the apostrophe stays.
std::string esc(std::string_view texto);

// Whether the product can be bought at all: available, and without variants or with one open.
bool vendible(const Producto& producto);

// The buy form of one product in one language, one line of markup.
std::string boton(const Entrada& entrada, const Producto& producto, const Tienda& tienda, std::string_view idioma,
                  std::string_view carrito, std::string_view nombre);

// "12.50 PEN", "from 12.50 PEN" across variants of different prices, or empty without a price.
std::string precio_de(const Producto& producto, const Tienda& tienda, std::string_view idioma);

// The cart script's texts in the language, as a JSON object safe inside a script element.
std::string textos(std::string_view idioma);

// The catalog document: every listed product of the shop's type, with carts, mail texts and
// payment settings.
std::string catalogo(const Sitio& sitio, const Tienda& tienda, std::span<const Entrada> entradas, bool borradores);

}  // namespace pelmo_proyectar::tienda
