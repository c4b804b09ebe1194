// The texts a content absorption writes: the site file (with the shop block when there is a
// catalogue), the entry files of posts, pages, products and fixed pages, and the two
// templates of its own. Every value placed in TOML is escaped so that it reads back as the
// same text and never as more keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelmo_absorber/contenido/contenido.hpp"
#include "pelmo_absorber/contenido/woo.hpp"

namespace pelmo_absorber::contenido::archivos {

// A fixed page is its own complete document.
inline constexpr std::string_view kEstatica = "{{{entry.body}}}";

struct Sitio {
  std::string host;
  std::string nombre;
  std::string origen;
  std::string descripcion;
  std::string idioma;
  std::optional<std::string> indice;  // the posts page
};

std::string sitio(const Sitio& s);
// `base` followed by the product type and the `[shop]` table.
std::string con_tienda(std::string_view base, std::string_view tienda, std::string_view plantilla,
                       std::string_view moneda, std::uint32_t decimales);
// The shop list template headed by the shop page's title (escaped so it opens no tag).
std::string lista_tienda(std::string_view titulo);

// `portada` is the cover's local address below "/media/", when it was downloaded there.
std::string entrada(const Entrada& e, const std::optional<std::string>& portada, std::string_view cuerpo);
std::string producto(const woo::Producto& p, std::uint32_t decimales, const std::optional<std::string>& imagen,
                     std::string_view cuerpo);
// A product's description followed by a paragraph for every image after the first.
std::string cuerpo_de_producto(const woo::Producto& p);
std::string fija(std::string_view slug, const std::optional<std::string>& titulo, std::string_view cuerpo);

}  // namespace pelmo_absorber::contenido::archivos
