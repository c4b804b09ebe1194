/*
 * Answers a request for a directory with an HTML page of its entries. The directory is opened on
 * the calling thread; reading, sorting and rendering then run as one job, on the pool when there
 * is one, and the result goes to `listo`. The job owns the descriptor and a copy of the path, so
 * it uses neither `mundo` nor the caller's views.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "keldo_core/normal.hpp"
#include "keldo_red/archivos.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/piscina.hpp"

namespace keldo_red::archivos {
namespace {

struct Entrada {
  std::string nombre;
  bool directorio;
  uint64_t tamano;
};

// Consumes the descriptor. If no stream can be made, `fd` keeps it and the list is empty.
std::vector<Entrada> leer(base::Descriptor fd) {
  std::vector<Entrada> entradas;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return entradas;
  fd.soltar();  // the stream owns it now
  const int dfd = ::dirfd(dir);
  // A failure of the reading itself ends the list: what was read is shown.
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view crudo(e->d_name);
    // Drops "." and ".." along with every hidden name.
    if (crudo.starts_with('.')) continue;
    struct ::stat st {};
    // The entry itself, not what a link points at: a link to a directory lists as a file.
    const bool leido = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // An entry whose look fails, for example one removed meanwhile, is still listed, as a file of
    // size 0.
    entradas.push_back({base::utf8_reparado(crudo), leido && S_ISDIR(st.st_mode),
                        leido ? static_cast<uint64_t>(st.st_size) : 0});
  }
  ::closedir(dir);
  // Directories come first. Names that became equal when repaired keep the order they were read
  // in.
  std::stable_sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) {
    if (a.directorio != b.directorio) return a.directorio;
    return a.nombre < b.nombre;  // bytes: "B" before "a"
  });
  return entradas;
}

std::string pagina(std::string_view ruta, const std::vector<Entrada>& entradas) {
  const std::string titulo = escapar(ruta);
  std::string html =
      "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\"><title>" + titulo +
      "</title><style>body{font:15px/1.5 system-ui,sans-serif;margin:2em auto;max-width:48em;padding:0 "
      "1em}td{padding:.15em 1em .15em 0}td.n{text-align:right;color:#666}</style><h1>" +
      titulo + "</h1><table>";
  // The root has no parent to link to.
  if (ruta != "/") html += "<tr><td><a href=\"../\">../</a><td></tr>";
  for (const Entrada& e : entradas) {
    // The slash makes the directory's own page resolve its relative links inside it.
    const char* barra = e.directorio ? "/" : "";
    // "./" keeps a name such as "javascript:x" a relative path, never a link scheme.
    html += "<tr><td><a href=\"./";
    // Encoded for the URL first, then escaped for the attribute; the visible name below is escaped
    // alone.
    html += escapar(keldo_core::normal::codificar(e.nombre));
    html += barra;
    html += "\">";
    html += escapar(e.nombre);
    html += barra;
    html += "</a><td class=n>";
    if (!e.directorio) html += std::to_string(e.tamano);
    html += "</tr>";
  }
  html += "</table>";
  return html;
}

}  // namespace

void listado(disco::MundoDisco& mundo, std::string_view raiz, std::string_view ruta, Entorno entorno, Listo listo) {
  auto abierto = mundo.abrir(raiz, ruta, O_RDONLY | O_DIRECTORY);
  if (!abierto) return listo(sin_abrir(mundo.sin_recursos()));
  // The lambda's captures are const, but the descriptor behind the pointer can still be moved out.
  // That empties it, so the job must run once.
  auto trabajo = [fd = std::make_shared<base::Descriptor>(std::move(abierto->fd)), ruta = std::string(ruta),
                  listo = std::move(listo)] {
    servir::Cabeceras cabeceras;
    cabeceras.anadir("Content-Type", "text/html; charset=utf-8");
    listo(servir::Respuesta{200, std::move(cabeceras), cuerpo::texto(pagina(ruta, leer(std::move(*fd))))});
  };
  // Without a pool the reading blocks the caller, and `listo` is called before this returns.
  if (entorno.piscina == nullptr) return trabajo();
  entorno.piscina->enviar(std::move(trabajo));
}

}  // namespace keldo_red::archivos
