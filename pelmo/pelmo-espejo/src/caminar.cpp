// The walk and what is read straight from it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

// `dentro` holds the folders the walk is inside, so a link to one of them ends there.
void caminar_en(const fs::path& carpeta, std::string_view prefijo, std::vector<Entrada>& lista,
                std::vector<Identidad>& dentro) {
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
    if (::fstatat(fd, nombre.c_str(), &st, 0) != 0) continue;
    std::string ruta = std::string(prefijo) + "/" + base::utf8_reparado(nombre);
    if (S_ISDIR(st.st_mode)) {
      const Identidad id{st.st_dev, st.st_ino};
      if (std::find(dentro.begin(), dentro.end(), id) != dentro.end()) continue;
      dentro.push_back(id);
      caminar_en(carpeta / nombre, ruta, lista, dentro);
      dentro.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      lista.emplace_back(std::move(ruta), carpeta / nombre);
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
  struct stat st {};
  std::vector<Identidad> dentro;
  if (::stat(carpeta.c_str(), &st) == 0) dentro.push_back({st.st_dev, st.st_ino});
  caminar_en(carpeta, prefijo, lista, dentro);
}

std::vector<Entrada> paginas(const fs::path& raiz) {
  std::vector<Entrada> todas;
  caminar(raiz, "", todas);
  std::erase_if(todas, [](const Entrada& e) { return !es_pagina(e.first); });
  return todas;
}

std::vector<Entrada> archivos(const fs::path& raiz, const std::optional<fs::path>& medios) {
  std::vector<Entrada> lista;
  caminar(raiz, "", lista);
  std::error_code ec;
  if (medios && fs::is_directory(*medios, ec) && !dentro_de(*medios, raiz)) caminar(*medios, "/media", lista);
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
  return p;
}

}  // namespace pelmo_espejo
