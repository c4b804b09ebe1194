// The old addresses of an absorbed site: the redirect table written as "_redirects" into the
// copy (old path -> new path, every rule leading to a path the copy serves and never away from
// one it still serves), what one published WordPress item is known by, the old addresses a
// mirror collects, and where an old address ends when its redirects are followed by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_absorber/absorber.hpp"

namespace pelmo_absorber::contenido {

using Servidas = std::set<std::string>;

// One published post or page.
struct Publicada {
  std::string ruta;                // path of its "link"
  std::optional<std::string> mes;  // "YYYY/MM" of its "date"
  std::string slug;
  std::int64_t id = 0;
  bool es_entrada = false;

  // None without an integer "id" in the signed 64-bit range or a usable "link".
  static std::optional<Publicada> de(const nlohmann::json& item, bool es_entrada);
};

// The path of an item's "link" (an absolute address), percent-encoded, without query.
std::optional<std::string> ruta_de_enlace(const nlohmann::json& item);

struct Viejas {
  std::map<std::string, std::string> reglas;
  std::set<std::string> sin_par;

  // At most one rule: none to itself, none away from a served path (unless `de` has a
  // query), none to an unserved one, none that cannot be one line of the table (a source
  // without `ruta_literal`, a target with white space or a control byte); the first rule of an
  // old path wins.
  void regla(std::string de, const std::string& a, const Servidas& servidas);
  // An old path without a page of its own (one without `ruta_literal` is dropped), sent to `a`
  // when that is served.
  void sin_destino(std::string de, const std::string& a, const Servidas& servidas);
  // "/?p=ID", and "/YYYY/MM/SLUG/" for a post or "/?page_id=ID" for a page, to `a`.
  void alias(const Publicada& p, const std::string& a, const Servidas& servidas);
  // Two comment lines, then "OLD NEW" per rule in order, OLD as keldo compares it and a rule
  // that cannot be one line left out; "PATH: error" on failure.
  base::Resultado<void, std::string> escribir(const std::filesystem::path& archivo) const;
};

// A mirror's old addresses: the crawl's same-site redirects and, for WordPress, the feed (kept
// as "feed.xml" in `salida` when it is RSS), the short and dated addresses of mirrored posts
// and pages, and the archives of categories, tags and users (to "/"). Failures only make the
// table smaller.
Viejas viejas_del_espejo(Absorber& absorbedor, const Url& base, const std::filesystem::path& salida,
                         const Servidas& servidas, const std::vector<std::pair<std::string, std::string>>& redirigidas,
                         bool wordpress);

// Where `u` ends when its redirects are followed by hand (own client: no redirects, no body
// read, http and https only, at most 8 requests): the first hop that is one of the crawler's
// `destinos`, or the address answering without a redirect; none when `u` itself answers, on a
// failure, a status of 400 or above, a hop off the site (never requested), or after 8 hops.
std::optional<Url> adonde_redirige(const Absorber& absorbedor, const Url& u);

}  // namespace pelmo_absorber::contenido
