/*
 * Reads the JSON answers of a WordPress REST API. A path is joined to the site's base address,
 * fetched through the Absorber and parsed; a single document is returned as it is, while a list is
 * gathered page by page. If the first page cannot be fetched or parsed the listing fails, but the
 * same failure on a later page ends it with the items gathered so far.
 */
#include "pelmo_absorber/contenido/api.hpp"

#include <cstdint>
#include <set>
#include <string>

#include "base/blake3.hpp"
#include "base/bytes.hpp"
#include "base/utf8.hpp"

namespace pelmo_absorber::contenido {

namespace {

struct Documento {
  nlohmann::json valor;
  std::string bytes;
};

base::Resultado<Documento, Mensaje> pedir_json(const Url& base, Absorber& absorbedor, std::string_view ruta) {
  auto url = base.unir(ruta);
  if (!url) return base::fallo(Mensaje::crudo("invalid URL: " + std::string(ruta)));
  auto bajado = absorbedor.pedir(*url);
  if (!bajado) return base::fallo(std::move(bajado).error());
  auto bytes = bajado->cuerpo.leer();
  if (!bytes) return base::fallo(Mensaje::crudo(std::move(bytes).error()));
  try {
    // Braces evaluate from left to right, so parse has read the bytes before they are moved.
    return Documento{nlohmann::json::parse(*bytes), std::move(*bytes)};
  } catch (const nlohmann::json::exception& e) {
    return base::fallo(Mensaje("pelmo-abs-not-json").con("url", url->texto()).con("error", base::utf8_reparado(e.what())));
  }
}

}  // namespace

base::Resultado<nlohmann::json, Mensaje> Api::json(std::string_view ruta) {
  auto d = pedir_json(base, absorbedor, ruta);
  if (!d) return base::fallo(std::move(d).error());
  return std::move(d->valor);
}

base::Resultado<std::vector<nlohmann::json>, Mensaje> Api::coleccion_con(std::string_view nombre,
                                                                         std::string_view sufijo) {
  return paginado(
      [&](std::int32_t n) {
        return "wp-json/wp/v2/" + std::string(nombre) + "?per_page=100&page=" + std::to_string(n) + std::string(sufijo);
      },
      nombre);
}

base::Resultado<std::vector<nlohmann::json>, Mensaje> Api::paginado(
    const std::function<std::string(std::int32_t)>& ruta_de_pagina, std::string_view nombre) {
  std::vector<nlohmann::json> items;
  std::set<base::blake3::Digest> vistas;
  std::uint64_t total = 0;
  for (std::int32_t pagina = 1;; ++pagina) {
    // Reaching a limit is no failure: the items so far are returned and the report is marked.
    if (total >= absorbedor.opciones.max_total ||
        static_cast<std::uint64_t>(pagina) > absorbedor.opciones.max_archivos) {
      absorbedor.informe.tope = true;
      return items;
    }
    auto d = pedir_json(base, absorbedor, ruta_de_pagina(pagina));
    if (!d) {
      // WordPress answers with an error past the last page: with exactly 200 items, page 3 fails
      // and the 200 stand.
      if (pagina == 1) return base::fallo(std::move(d).error());
      return items;
    }
    if (!d->valor.is_array()) return base::fallo(Mensaje("pelmo-abs-not-a-list").con("name", std::string(nombre)));
    // A server that ignores "page=" answers the first page forever.
    if (!vistas.insert(base::blake3::hash(base::vista(d->bytes))).second) return items;
    total += d->bytes.size();
    const std::size_t n = d->valor.size();
    for (auto& item : d->valor) items.push_back(std::move(item));
    // Fewer than 100 items means the last page, so the paths from ruta_de_pagina must ask for 100
    // per page: 250 items come as 100, 100 and 50. The INT32_MAX test keeps ++pagina from
    // overflowing.
    if (n < 100 || pagina == INT32_MAX) return items;
  }
}

}  // namespace pelmo_absorber::contenido
