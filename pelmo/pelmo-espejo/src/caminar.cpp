// The walk and what is read straight from it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/debajo.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "rutas.hpp"

namespace pelmo_espejo {

namespace fs = std::filesystem;

namespace {

bool excluido(std::string_view nombre) {
  return nombre.empty() || nombre.front() == '.' || nombre.front() == '_' || nombre == "pelmo.toml";
}

struct Identidad {
  dev_t dispositivo;
  ino_t inodo;
  bool operator==(const Identidad&) const = default;
};

// The real path a link leads to, when it stays inside `raiz` (a real path itself): a mirror
// may come from a proposal, and a link such as "etc -> /etc" must not publish the host.
std::optional<fs::path> destino_dentro(const fs::path& enlace, const fs::path& raiz) {
  char real[PATH_MAX];
  if (raiz.empty() || !::realpath(enlace.c_str(), real)) return std::nullopt;
  fs::path destino(real);
  if (!dentro_de(destino, raiz)) return std::nullopt;
  return destino;
}

struct Camino {
  fs::path raiz;                  // the real path of the walked folder
  std::vector<Identidad> dentro;  // the folders the walk is inside, so a link to one ends there
};

void caminar_en(const fs::path& carpeta, std::string_view prefijo, std::vector<Entrada>& lista, Camino& camino) {
  DIR* d = ::opendir(carpeta.c_str());
  if (!d) return;
  std::vector<std::string> nombres;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (!excluido(n)) nombres.emplace_back(n);
  }
  const int fd = ::dirfd(d);
  std::sort(nombres.begin(), nombres.end());  // char_traits<char> compares as unsigned bytes
  for (const std::string& nombre : nombres) {
    struct stat st {};
    if (::fstatat(fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fs::path en_disco = carpeta / nombre;
    if (S_ISLNK(st.st_mode)) {
      auto destino = destino_dentro(en_disco, camino.raiz);
      if (!destino || ::stat(destino->c_str(), &st) != 0) continue;
      en_disco = std::move(*destino);
    }
    std::string ruta = std::string(prefijo) + "/" + base::utf8_reparado(nombre);
    if (S_ISDIR(st.st_mode)) {
      const Identidad id{st.st_dev, st.st_ino};
      if (std::find(camino.dentro.begin(), camino.dentro.end(), id) != camino.dentro.end()) continue;
      camino.dentro.push_back(id);
      caminar_en(en_disco, ruta, lista, camino);
      camino.dentro.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      lista.emplace_back(std::move(ruta), std::move(en_disco));
    }
  }
  ::closedir(d);
}

bool es_pagina(std::string_view ruta) { return ruta.ends_with(".html") || ruta.ends_with(".htm"); }

}  // namespace

bool dentro_de(const fs::path& ruta, const fs::path& raiz) {
  auto r = raiz.begin();
  for (auto p = ruta.begin(); r != raiz.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/" of the root
    if (p == ruta.end() || *p != *r) return false;
  }
  return true;
}

void caminar(const fs::path& carpeta, std::string_view prefijo, std::vector<Entrada>& lista) {
  Camino camino;
  char real[PATH_MAX];
  if (::realpath(carpeta.c_str(), real)) camino.raiz = real;
  struct stat st {};
  if (::stat(carpeta.c_str(), &st) == 0) camino.dentro.push_back({st.st_dev, st.st_ino});
  caminar_en(carpeta, prefijo, lista, camino);
}

std::vector<Entrada> paginas(const fs::path& raiz) {
  std::vector<Entrada> todas;
  caminar(raiz, "", todas);
  std::erase_if(todas, [](const Entrada& e) { return !es_pagina(e.first); });
  return todas;
}

bool medios_aparte(const fs::path& raiz, const std::optional<fs::path>& medios) {
  if (!medios || dentro_de(*medios, raiz)) return false;
  // Reached beneath the site folder that holds it: a media folder that is a link out of the
  // site would hand its target to the build and to the restore.
  return base::debajo::abrir(medios->parent_path(), *medios, O_PATH | O_DIRECTORY).ok();
}

std::vector<Entrada> archivos(const fs::path& raiz, const std::optional<fs::path>& medios) {
  std::vector<Entrada> lista;
  caminar(raiz, "", lista);
  if (medios_aparte(raiz, medios)) caminar(*medios, "/media", lista);
  return lista;
}

std::optional<fs::path> archivo_de(const fs::path& raiz, std::string_view ruta) {
  fs::path p = raiz;
  while (!ruta.empty()) {
    const std::size_t barra = ruta.find('/');
    const std::string_view pieza = ruta.substr(0, barra);
    ruta.remove_prefix(barra == std::string_view::npos ? ruta.size() : barra + 1);
    if (pieza.empty() || pieza == ".") continue;
    if (pieza == ".." || pieza == "pelmo.toml" || pieza.front() == '.' || pieza.front() == '_') return std::nullopt;
    p /= pieza;
  }
  std::error_code ec;
  if (fs::is_directory(p, ec)) p /= "index.html";
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  // The same bound as the walk: what a link reaches outside the root is not served.
  char real[PATH_MAX];
  if (!::realpath(raiz.c_str(), real) || !destino_dentro(p, real)) return std::nullopt;
  return p;
}

}  // namespace pelmo_espejo
