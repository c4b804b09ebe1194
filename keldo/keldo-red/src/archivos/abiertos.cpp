#include "abiertos.hpp"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace keldo_red::disco::abiertos {
namespace {

constexpr std::size_t kDirectoriosMaximos = 4;  // deeper paths cost more looks than a fresh open

struct Nodo {
  dev_t dispositivo;
  ino_t numero;
  bool operator==(const Nodo&) const = default;
};
Nodo nodo_de(const struct ::stat& st) { return {st.st_dev, st.st_ino}; }

struct Entrada {
  Leible archivo;
  std::vector<Nodo> directorios;  // those on the way, outermost first
  uint64_t uso = 0;
  uint64_t mirado_en = 0;  // the turn of the last look, 0 when made outside one
};

// Per thread: the key is the root's path, a NUL and the relative path (no root path holds a
// NUL); `clave` is reused so that a look allocates nothing.
struct Cache {
  std::unordered_map<std::string, Entrada> entradas;
  std::string clave;
  uint64_t reloj = 0;
  uint64_t turno = 0;  // the open turn's number, counted from 1
  unsigned turnos_abiertos = 0;

  uint64_t turno_abierto() const { return turnos_abiertos > 0 ? turno : 0; }

  const std::string& clave_de(std::string_view raiz, std::string_view relativa) {
    clave.assign(raiz);
    clave.push_back('\0');
    clave.append(relativa);
    return clave;
  }
};

Cache& cache() {
  thread_local Cache c;
  return c;
}

// Looks at `relativa` beneath the root path `raiz` one directory at a time, never following a
// link below the root. Fills `directorios` with what is on the way (or checks it against them
// when `comparar`) and `st` with the last component's metadata; false when a step is not a
// directory, or not the one seen.
bool mirar(std::string_view raiz, std::string_view relativa, std::vector<Nodo>& directorios, bool comparar,
           struct ::stat& st) {
  char camino[PATH_MAX];
  if (raiz.empty() || raiz.find('\0') != std::string_view::npos || raiz.size() + 1 + relativa.size() >= sizeof camino)
    return false;
  std::memcpy(camino, raiz.data(), raiz.size());
  camino[raiz.size()] = '/';
  std::memcpy(camino + raiz.size() + 1, relativa.data(), relativa.size());
  const std::size_t largo = raiz.size() + 1 + relativa.size();
  camino[largo] = '\0';
  std::size_t paso = 0;
  for (std::size_t i = raiz.size() + 1; i < largo; ++i) {
    if (camino[i] != '/') continue;
    camino[i] = '\0';
    const bool visto = ::fstatat(AT_FDCWD, camino, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    camino[i] = '/';
    if (!visto) return false;
    if (comparar) {
      if (paso >= directorios.size() || !(directorios[paso] == nodo_de(st))) return false;
    } else {
      directorios.push_back(nodo_de(st));
    }
    ++paso;
  }
  if (comparar && paso != directorios.size()) return false;
  return ::fstatat(AT_FDCWD, camino, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Holds `e` under `clave`, letting the least recently used entry go when the thread holds its most.
void meter(Cache& c, const std::string& clave, Entrada e) {
  if (auto it = c.entradas.find(clave); it != c.entradas.end()) {
    it->second = std::move(e);
    return;
  }
  if (c.entradas.size() >= kArchivosPorHilo) {
    c.entradas.erase(std::min_element(c.entradas.begin(), c.entradas.end(),
                                      [](const auto& a, const auto& b) { return a.second.uso < b.second.uso; }));
  }
  c.entradas.emplace(clave, std::move(e));
}

}  // namespace

std::optional<std::string_view> relativa_de(std::string_view ruta) {
  size_t i = 0;
  while (i < ruta.size() && ruta[i] == '/') ++i;
  ruta.remove_prefix(i);
  if (ruta.empty() || ruta.size() >= PATH_MAX) return std::nullopt;
  // One pass: each segment non-empty and neither "." nor ".." (also "a//b" and "a/"), no NUL.
  std::size_t directorios = 0;
  for (std::size_t inicio = 0, j = 0;; ++j) {
    if (j == ruta.size() || ruta[j] == '/') {
      const std::size_t largo = j - inicio;
      if (largo == 0 || (ruta[inicio] == '.' && (largo == 1 || (largo == 2 && ruta[inicio + 1] == '.'))))
        return std::nullopt;
      if (j == ruta.size()) return ruta;
      if (++directorios > kDirectoriosMaximos) return std::nullopt;
      inicio = j + 1;
    } else if (ruta[j] == '\0') {
      return std::nullopt;
    }
  }
}

std::optional<Leible> buscar(std::string_view raiz, std::string_view relativa) {
  Cache& c = cache();
  const auto it = c.entradas.find(c.clave_de(raiz, relativa));
  if (it == c.entradas.end()) return std::nullopt;
  Entrada& e = it->second;
  if (e.mirado_en != 0 && e.mirado_en == c.turno_abierto()) {
    e.uso = ++c.reloj;
    return e.archivo;
  }
  struct ::stat st {};
  if (!mirar(raiz, relativa, e.directorios, true, st) || !(nodo_de(st) == nodo_de(e.archivo.metadatos))) {
    c.entradas.erase(it);
    return std::nullopt;
  }
  e.archivo.metadatos = st;
  e.uso = ++c.reloj;
  e.mirado_en = c.turno_abierto();
  return e.archivo;
}

void guardar(std::string_view raiz, std::string_view relativa, const Leible& archivo) {
  Entrada e{archivo, {}, 0};
  struct ::stat st {};
  if (!mirar(raiz, relativa, e.directorios, false, st) || !(nodo_de(st) == nodo_de(archivo.metadatos))) return;
  Cache& c = cache();
  e.uso = ++c.reloj;
  e.mirado_en = c.turno_abierto();
  meter(c, c.clave_de(raiz, relativa), std::move(e));
}

std::size_t en_hilo() { return cache().entradas.size(); }

}  // namespace keldo_red::disco::abiertos

namespace keldo_red::disco {

Turno::Turno() {
  abiertos::Cache& c = abiertos::cache();
  if (c.turnos_abiertos++ == 0) ++c.turno;
}

Turno::~Turno() { --abiertos::cache().turnos_abiertos; }

}  // namespace keldo_red::disco
