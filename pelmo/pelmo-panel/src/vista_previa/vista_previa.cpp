// The site preview inside the panel: every GET outside "/_" answered from a projection, either of
// the site folder as it stands (made afresh for each request) or of a history commit chosen
// through the preview cookie (its tree written once under "vistas" of the history folder and
// projected once while the table keeps it).
#include "vista_previa/vista_previa.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "base/codificacion.hpp"
#include "base/utf8.hpp"
#include "dorsk_store/materializar.hpp"
#include "dorsk_vista/base.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_proyectar/proyectar.hpp"
#include "sitio_aislado.hpp"

namespace pelmo_panel::vista_previa {

namespace fs = std::filesystem;

namespace {

// A commit may come from outside (a proposal) and is shown under the panel's origin: nothing of
// it runs.
constexpr std::string_view kPoliticaVistaCommit = "script-src 'none'; object-src 'none'";

// Commit folders kept; past this the least recently read go, so the history folder stays bounded.
constexpr std::size_t kCarpetasDeVista = 20;
// Outputs the table holds before it is emptied for the next one.
constexpr std::size_t kSalidasDeVista = 16;

Respuesta vista_defectos(const Pedido& p, const std::vector<pelmo_core::Defecto>& defectos) {
  return html(200, marco(p, p.t("pelmo-preview"), lista_defectos(p, defectos)));
}

Respuesta vista_error(const Pedido& p, std::string_view mensaje) {
  return html(200, marco(p, p.t("pelmo-preview"), "<p class=error>" + forma::esc(mensaje) + "</p>"));
}

// The file of `salida` the request's path names: the path itself, "index.html" added after a
// final "/", or a folder's index without its final "/".
const pelmo_proyectar::Pagina* pagina_de_vista(const pelmo_proyectar::Salida& salida, const std::string& ruta) {
  const std::string clave = ruta.ends_with('/') ? ruta + "index.html" : ruta;
  const std::string indice = clave + "/index.html";
  const auto& ps = salida.paginas;
  if (auto it = std::find_if(ps.begin(), ps.end(), [&](const auto& x) { return x.ruta == clave; }); it != ps.end())
    return &*it;
  if (auto it = std::find_if(ps.begin(), ps.end(), [&](const auto& x) { return x.ruta == indice; }); it != ps.end())
    return &*it;
  return nullptr;
}

// Where a page without a body tag takes the banner: after its leading doctype, which must stay
// first (a banner before it would switch the page to quirks mode), else at the very start.
std::size_t tras_doctype(std::string_view texto) {
  const auto i = texto.find_first_not_of(" \t\r\n\f");
  if (i == std::string_view::npos) return 0;
  constexpr std::string_view kDoctype = "<!doctype";
  const std::string_view resto = texto.substr(i);
  if (resto.size() < kDoctype.size() ||
      !std::equal(kDoctype.begin(), kDoctype.end(), resto.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return 0;
  const auto cierre = resto.find('>');
  return cierre == std::string_view::npos ? 0 : i + cierre + 1;
}

// `cartel`, when given, goes into every HTML page: after the first "<body…>" tag, else after the
// doctype or first.
Respuesta servir_vista(const Pedido& p, const pelmo_proyectar::Salida& salida, std::string_view politica,
                       std::optional<std::string_view> cartel) {
  const pelmo_proyectar::Pagina* pagina = pagina_de_vista(salida, p.ruta);
  if (!pagina) return html(404, marco(p, "404", forma::esc(p.t("pelmo-not-found"))));
  auto bytes = pagina->leer();
  if (!bytes) return html(500, marco(p, "500", "<p class=error>" + forma::esc(bytes.error()) + "</p>"));
  const std::string_view tipo = tipo_de(pagina->ruta);
  Respuesta r;
  r.cabeceras = {{"content-type", std::string(tipo)},
                 {"cache-control", "no-store"},
                 {"content-security-policy", std::string(politica)}};
  r.cuerpo = std::move(*bytes);
  if (cartel && tipo.starts_with("text/html")) {
    std::string texto = base::utf8_reparado(r.cuerpo);
    std::size_t donde = tras_doctype(texto);
    if (const auto cuerpo = texto.find("<body"); cuerpo != std::string::npos) {
      const auto cierre = texto.find('>', cuerpo);
      donde = cierre == std::string::npos ? cuerpo : cierre + 1;
    }
    texto.insert(donde, *cartel);
    r.cuerpo = std::move(texto);
  }
  return r;
}

std::string cartel_de_vista(const Pedido& p, std::string_view commit) {
  return "<div style=\"position:sticky;top:0;z-index:99999;background:#1d1d1f;color:#fff;font:14px/1.4 "
         "system-ui,sans-serif;padding:.5rem 1rem\">" +
         forma::esc(p.t("pelmo-proposal-viewing")) + " <code>" + forma::esc(commit.substr(0, 12)) +
         "</code> · <a href=\"/_/preview/off\" style=color:#9cf>" + forma::esc(p.t("pelmo-proposal-back")) + "</a></div>";
}

// Marks a tree's folder as read by this request for its whole length.
class UsoDeVista {
 public:
  UsoDeVista(Vistas& vistas, std::string arbol) : vistas_(vistas), arbol_(std::move(arbol)) {
    std::lock_guard l(vistas_.m);
    ++vistas_.en_uso[arbol_];
  }
  ~UsoDeVista() {
    std::lock_guard l(vistas_.m);
    if (auto it = vistas_.en_uso.find(arbol_); it != vistas_.en_uso.end() && --it->second == 0) vistas_.en_uso.erase(it);
  }
  UsoDeVista(const UsoDeVista&) = delete;
  UsoDeVista& operator=(const UsoDeVista&) = delete;

 private:
  Vistas& vistas_;
  std::string arbol_;
};

bool existe_sin_seguir(const fs::path& ruta) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ruta, ec));
}

// Every link below `carpeta` removed: a tree from outside may point anywhere (/etc/passwd), and
// the site reader follows a linked folder or site file. What stays are files and folders.
base::Resultado<void, std::string> vista_sin_enlaces(const fs::path& carpeta) {
  std::error_code ec;
  std::vector<fs::path> enlaces;
  for (auto it = fs::recursive_directory_iterator(carpeta, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink(ec)) enlaces.push_back(it->path());
  if (ec) return base::fallo(ec.message());
  for (const auto& e : enlaces)
    if (!fs::remove(e, ec) && ec) return base::fallo(ec.message());
  return {};
}

// Keeps at most `kCarpetasDeVista` commit folders: the least recently read go first, never
// `nuevo` nor one the table holds or a request is reading. Leftover ".tmp" folders are removed
// too: under the history lock nobody is writing one. A folder is first renamed to its ".tmp"
// name under the table's mutex, so a request that arrives afterwards finds it gone and writes
// it again (after this, since it needs the history lock).
void podar_vistas(Vistas& vistas, const fs::path& dir, std::string_view nuevo) {
  struct Carpeta {
    struct timespec mtime;
    std::string nombre;
  };
  std::vector<Carpeta> carpetas;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string nombre = it->path().filename().string();
    if (nombre.ends_with(".tmp")) {
      fs::remove_all(it->path(), ec);
      ec.clear();
      continue;
    }
    struct stat st {};
    if (!hex64(nombre) || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    carpetas.push_back({st.st_mtim, std::move(nombre)});
  }
  if (carpetas.size() <= kCarpetasDeVista) return;
  std::sort(carpetas.begin(), carpetas.end(), [](const Carpeta& a, const Carpeta& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
    return a.nombre < b.nombre;
  });
  std::size_t quedan = carpetas.size();
  for (const Carpeta& c : carpetas) {
    if (quedan <= kCarpetasDeVista) break;
    if (c.nombre == nuevo) continue;
    const fs::path tmp = dir / (c.nombre + ".tmp");
    {
      std::lock_guard l(vistas.m);
      if (vistas.salidas.contains(c.nombre) || vistas.en_uso.contains(c.nombre)) continue;
      fs::rename(dir / c.nombre, tmp, ec);
    }
    if (ec) {
      ec.clear();
      continue;
    }
    fs::remove_all(tmp, ec);
    ec.clear();
    --quedan;
  }
}

// The defects' one-line texts in the request's language, errors only when asked, joined by "; ".
std::string renglones_de_vista(const Pedido& p, const std::vector<pelmo_core::Defecto>& defectos, bool solo_errores) {
  std::string texto;
  for (const auto& d : defectos) {
    if (solo_errores && !d.es_error()) continue;
    if (!texto.empty()) texto += "; ";
    texto += d.renglon(p.idioma);
  }
  return texto;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> commit_de(Panel& panel, std::string_view nombre) {
  if (!panel.config.repo_historia || nombre.size() < 6) return std::nullopt;
  if (!std::all_of(nombre.begin(), nombre.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  std::lock_guard cerrojo(panel.cerrojo_historia);
  auto repo = historia::abrir_repo(*panel.config.repo_historia);
  if (!repo) return std::nullopt;
  auto id = dorsk_vista::base::resolver_commit(*repo, nombre);
  if (!id) return std::nullopt;
  auto commit = repo->commits.get(*id);
  if (!commit || !*commit) return std::nullopt;
  return std::pair{dorsk_vista::base::hex32(*id), dorsk_vista::base::hex32((*commit)->commit.arbol)};
}

Respuesta elegir_vista(Panel& panel, const Pedido& p, std::string_view nombre) {
  if (nombre == "off") {
    Respuesta r = ir("/_/proposals");
    panel.poner_cookie(r, panel.nombre_cookie("-vista"), "", 0);
    return r;
  }
  if (auto ids = commit_de(panel, nombre)) {
    Respuesta r = ir("/");
    panel.poner_cookie(r, panel.nombre_cookie("-vista"), ids->first, std::nullopt);
    return r;
  }
  return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-not-found")) + "</p>"));
}

base::Resultado<std::shared_ptr<const pelmo_proyectar::Salida>, std::string> salida_de(Panel& panel, const Pedido& p,
                                                                                       std::string_view arbol) {
  if (!panel.config.repo_historia) return base::fallo(p.t("pelmo-preview-no-history"));
  const fs::path dir = *panel.config.repo_historia / "vistas";
  const fs::path carpeta = dir / std::string(arbol);
  if (!existe_sin_seguir(carpeta)) {
    std::lock_guard cerrojo(panel.cerrojo_historia);
    // Another request may have written it while this one waited for the lock.
    if (!existe_sin_seguir(carpeta)) {
      auto repo = historia::abrir_repo(*panel.config.repo_historia);
      if (!repo) return base::fallo(std::move(repo).error());
      auto bytes = base::desde_hex(arbol);
      if (!bytes || bytes->size() != 32) return base::fallo(std::string("invalid tree id"));
      dorsk_vista::base::Id id{};
      std::copy(bytes->begin(), bytes->end(), id.begin());
      const fs::path tmp = dir / (std::string(arbol) + ".tmp");
      std::error_code ec;
      fs::remove_all(tmp, ec);
      if (auto r = dorsk_store::arbol_fs::materializar_arbol(repo->objetos, id, tmp); !r)
        return base::fallo(dorsk_store::error::mensaje(r.error()));
      if (auto r = vista_sin_enlaces(tmp); !r) return base::fallo(std::move(r).error());
      fs::rename(tmp, carpeta, ec);
      if (ec) return base::fallo(ec.message());
      podar_vistas(*panel.vistas, dir, arbol);
    }
  }
  // Read now: the folder's time orders the removal of the least recently read.
  ::utimensat(AT_FDCWD, carpeta.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) return base::fallo(renglones_de_vista(p, leido.error(), false));
  auto salida = pelmo_proyectar::proyectar(leido->proyecto, {.borradores = true});
  if (!salida) return base::fallo(renglones_de_vista(p, salida.error(), true));
  return std::make_shared<const pelmo_proyectar::Salida>(*std::move(salida));
}

Respuesta vista_previa(Panel& panel, const Pedido& p) {
  if (p.vista && panel.config.repo_historia) {
    const auto ids = commit_de(panel, *p.vista);
    if (!ids) return vista_error(p, p.t("pelmo-preview-no-commit"));
    const std::string& arbol = ids->second;
    const UsoDeVista uso(*panel.vistas, arbol);
    std::shared_ptr<const pelmo_proyectar::Salida> salida;
    {
      std::lock_guard l(panel.vistas->m);
      if (auto it = panel.vistas->salidas.find(arbol); it != panel.vistas->salidas.end()) salida = it->second;
    }
    if (!salida) {
      auto hecha = salida_de(panel, p, arbol);
      if (!hecha) return vista_error(p, hecha.error());
      salida = std::move(*hecha);
      std::lock_guard l(panel.vistas->m);
      if (panel.vistas->salidas.size() > kSalidasDeVista) panel.vistas->salidas.clear();
      panel.vistas->salidas[arbol] = salida;
    }
    return servir_vista(p, *salida, kPoliticaVistaCommit, cartel_de_vista(p, *p.vista));
  }
  // Every worker reads and renders: the preview is one person's, waiting for this very page.
  auto leido = pelmo_core::carpeta::leer(panel.config.fuente);
  if (!leido) return vista_defectos(p, leido.error());
  auto salida = pelmo_proyectar::proyectar(leido->proyecto, {.borradores = true});
  if (!salida) {
    std::vector<pelmo_core::Defecto> defectos = std::move(leido->defectos);
    for (auto& d : salida.error()) defectos.push_back(std::move(d));
    return vista_defectos(p, defectos);
  }
  return servir_vista(p, *salida, kPoliticaSitioAislado, std::nullopt);
}

}  // namespace pelmo_panel::vista_previa
