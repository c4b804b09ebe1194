// Visit statistics from the server's JSON access log and the rotated pieces beside it: which
// files to read, the text of one (gzip or plain), the site's records, and their count into page
// views per UTC day, per page and per referring host. Reading and counting are apart so that a
// rotated piece, parsed once and cached already reduced to the site, serves every period.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "foreign_weblog/acceso.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {
struct Pedido;
}

namespace pelmo_panel::visitas {

struct Pagina {
  std::string ruta;
  std::uint64_t vistas = 0;
  std::uint64_t direcciones = 0;
  bool operator==(const Pagina&) const = default;
};

struct Informe {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> por_dia;  // "YYYY-MM-DD" → views, addresses
  std::vector<Pagina> paginas;                                              // at most 25, most viewed first
  std::vector<std::pair<std::string, std::uint64_t>> referentes;            // at most 15, most views first
  std::uint64_t directas = 0;
  std::uint64_t vistas = 0;
  std::uint64_t direcciones = 0;
  std::uint64_t robots = 0;
  std::uint64_t ilegibles = 0;
};

using Registros = std::shared_ptr<const std::vector<foreign_weblog::Acceso>>;

// The site's records of every file read, in file order, each file's in line order.
struct Accesos {
  std::vector<Registros> partes;
  std::uint64_t ilegibles = 0;
};

// One rotated piece as read for one site host.
struct Tramo {
  std::filesystem::file_time_type modificado;
  std::string host;
  std::uint64_t ilegibles = 0;
  Registros registros;
};

// `tramos_leidos`: pieces by path. The mutex is held only to look up or store an entry.
struct Cache {
  std::mutex m;
  std::map<std::filesystem::path, Tramo> tramos;
};

// The configured log first, then the rotated pieces beside it modified at or after `desde`
// (folder order): "{stem}-….{ext}" and "{stem}-….{ext}.gz", of a piece present in both forms
// only the ".gz" (the other is being compressed). A bare file name lists no folder; an
// unlistable folder or an entry whose metadata cannot be read adds nothing.
std::vector<std::filesystem::path> tramos(const std::filesystem::path& registro, std::filesystem::file_time_type desde);

// The text of one file: a ".gz" one inflated (corrupt, not UTF-8 or over 1 GiB of text is an
// error), any other read with invalid UTF-8 replaced. The error is the system's or zlib's text.
base::Resultado<std::string, std::string> leer_tramo(const std::filesystem::path& ruta);

// Whether a record was addressed to `host` (no "www.", lower case), or to "www." + `host`,
// ignoring ASCII case and the port the client wrote.
bool del_sitio(const foreign_weblog::Acceso& acceso, std::string_view host);

// The count of views from `desde` (seconds since 1970) on; `ilegibles` is copied into the report.
Informe contar(const Accesos& accesos, std::string_view host, std::int64_t desde);

// "YYYY-MM-DD" of the UTC day holding `segundos`.
std::string dia(std::int64_t segundos);

// The page body for a period of `dias` days of a site whose address is `url`: counts, bars,
// tables; every host, path and message escaped, no client address anywhere.
std::string pintar(const Pedido& pedido, const Informe& informe, std::uint64_t dias, std::string_view url);

// The visits page for 7, 30 or 90 days; needs `registro_accesos`.
Respuesta pagina_visitas(Panel& panel, const Pedido& pedido);
// The records addressed to `host` in the log `registro` and its pieces modified from `desde`
// on, with their unreadable lines; rotated pieces come from `tramos_leidos` while their
// modification time and the host are unchanged. A piece gone since the listing is skipped;
// any other failure is "{path}: {system or zlib text}".
base::Resultado<visitas::Accesos, std::string> accesos(Panel& panel, const std::filesystem::path& registro,
                                                       std::filesystem::file_time_type desde, std::string_view host);

}  // namespace pelmo_panel::visitas
