#include "dorsk_store/arbol_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "dorsk_core/ast.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/snapshot_cache_store.hpp"
#include "dorsk_store/vigia.hpp"
#include "format/grafo.hpp"

namespace dorsk_store::arbol_fs {

namespace {

using format::grafo::EntradaArbol;
using format::grafo::TipoEntrada;
template <class T>
using Res = base::Resultado<T, StoreError>;
using ProveedorBase = std::function<std::optional<Id>()>;

StoreError error_io(int codigo = errno) { return StoreError(std::error_code(codigo, std::generic_category())); }

std::uint64_t ahora_ns() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

struct Contexto {
  const objeto_store::KvObjetoStore& objetos;
  const kv::Arbol& cache;
  std::string prefijo_clave;
  const Ignorar& ignorar;
  std::shared_ptr<vigia::Vigia> vigia;
  bool sincronizado = false;
  ConteoArbol conteo;
  std::size_t profundidad = 0;  // of the directory being walked, the root's is 0
  std::unordered_map<std::string, snapshot_cache_store::EntradaCache> registros;  // by relative path
  // The records of the files read, written in one transaction once the walk is done: a write
  // between two lookups makes every reader of the store drop its mapped view of the file and
  // fault it in again, which cost more than all the hashing of a large change.
  std::vector<std::pair<std::string, snapshot_cache_store::EntradaCache>> por_registrar;  // relative path, record
};

// The kind-1 entries of a directory's base tree, read once, on first need.
class Subarboles {
 public:
  Subarboles(const objeto_store::KvObjetoStore& objetos, const ProveedorBase& base) : objetos_(objetos), base_(base) {}

  std::optional<Id> de(const std::string& nombre) {
    if (!mapa_) {
      mapa_.emplace();
      if (const std::optional<Id> b = base_()) {
        auto arbol = dorsk_object::leer_arbol(objetos_.fuente(), *b);
        if (arbol && *arbol) {
          for (const EntradaArbol& e : arbol->valor().entradas)
            if (e.tipo == TipoEntrada::Subarbol) (*mapa_)[e.nombre] = e.id;
        }
      }
    }
    const auto it = mapa_->find(nombre);
    return it == mapa_->end() ? std::nullopt : std::optional<Id>(it->second);
  }

 private:
  const objeto_store::KvObjetoStore& objetos_;
  const ProveedorBase& base_;
  std::optional<std::map<std::string, Id>> mapa_;
};

// A name as its bytes are: valid UTF-8 as it is, every other byte as "\xNN", so that names
// that read alike once repaired are told apart in a message.
std::string con_escapes(std::string_view nombre) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string r;
  while (!nombre.empty()) {
    std::size_t largo = 1;
    while (largo <= std::min<std::size_t>(4, nombre.size()) && !base::utf8_valido(nombre.substr(0, largo))) ++largo;
    if (largo <= std::min<std::size_t>(4, nombre.size())) {
      r += nombre.substr(0, largo);
    } else {
      const auto b = static_cast<unsigned char>(nombre.front());
      ((r += "\\x") += hex[b >> 4]) += hex[b & 15];
      largo = 1;
    }
    nombre.remove_prefix(largo);
  }
  return r;
}

// The whole content of an open regular file of `tamano` bytes (it may still grow or shrink).
Res<base::Bytes> leer_todo(int fd, std::uint64_t tamano) {
  base::Bytes b(tamano + 1);  // room to see the end without growing
  std::size_t usado = 0;
  for (;;) {
    if (usado == b.size()) b.resize(b.size() * 2);
    const ssize_t n = ::read(fd, b.data() + usado, b.size() - usado);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fallo(error_io());
    }
    if (n == 0) break;
    usado += static_cast<std::size_t>(n);
  }
  b.resize(usado);
  return b;
}

// One regular file: its id from the cache when the record vouches for it, else read and stored.
// None when the file vanished or stopped being a regular file since it was listed.
Res<std::optional<EntradaArbol>> archivo(Contexto& c, int dirfd, const std::string& nombre, const std::string& nombre_utf8,
                                         const std::string& rel, const struct stat& st) {
  const bool ejecutable = (st.st_mode & 0111) != 0;
  const bool cacheable = st.st_mtim.tv_sec >= 0;
  const auto mtime_ns = [](const struct stat& s) {
    return static_cast<std::uint64_t>(s.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(s.st_mtim.tv_nsec);
  };
  const TipoEntrada tipo = ejecutable ? TipoEntrada::Ejecutable : TipoEntrada::Archivo;
  if (cacheable) {
    const auto it = c.registros.find(rel);
    if (const auto* e = it == c.registros.end() ? nullptr : &it->second; e && e->modificado_ns == mtime_ns(st) && e->tamano == static_cast<std::uint64_t>(st.st_size) &&
                            e->ejecutable == (ejecutable ? 1 : 0) && mtime_ns(st) < e->registrado_ns) {
      ++c.conteo.de_cache;
      return std::optional<EntradaArbol>(EntradaArbol{nombre_utf8, tipo, e->id});
    }
  }
  // Never blocks (a pipe swapped in after the listing is refused below) and never follows a link.
  base::Descriptor fd(::openat(dirfd, nombre.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valido()) {
    if (errno == ENOENT) return std::optional<EntradaArbol>{};
    return base::fallo(error_io());
  }
  struct stat abierto;
  if (::fstat(fd.get(), &abierto) != 0) return base::fallo(error_io());
  if (!S_ISREG(abierto.st_mode)) return std::optional<EntradaArbol>{};
  auto contenido = leer_todo(fd.get(), static_cast<std::uint64_t>(abierto.st_size));
  if (!contenido) return base::fallo(contenido.error());
  auto id = c.objetos.insertar_archivo(*contenido);
  if (!id) return base::fallo(id.error());
  ++c.conteo.leidos;
  const bool ejecutable_abierto = (abierto.st_mode & 0111) != 0;
  if (abierto.st_mtim.tv_sec >= 0) {
    const snapshot_cache_store::EntradaCache registro{mtime_ns(abierto), static_cast<std::uint64_t>(abierto.st_size),
                                                      static_cast<std::uint8_t>(ejecutable_abierto ? 1 : 0), *id,
                                                      ahora_ns()};
    c.por_registrar.emplace_back(rel, registro);
  }
  return std::optional<EntradaArbol>(EntradaArbol{nombre_utf8,
                                                  ejecutable_abierto ? TipoEntrada::Ejecutable : TipoEntrada::Archivo, *id});
}

Res<Id> arbol_cacheado_rec(Contexto& c, base::Descriptor dirfd, const std::string& rel,
                           const ProveedorBase& base);

// A subdirectory: taken whole from the watcher's memory when it vouches for it, else walked.
Res<std::optional<Id>> subdirectorio(Contexto& c, int dirfd, const std::string& nombre, const std::string& nombre_utf8,
                                     const std::string& rel, Subarboles& subarboles) {
  if (c.vigia && c.sincronizado) {
    if (const auto id = c.vigia->recordado(rel, subarboles.de(nombre_utf8))) {
      auto hay = c.objetos.contains(*id);
      if (!hay) return base::fallo(hay.error());
      if (*hay) {
        ++c.conteo.reusados;
        return std::optional<Id>(*id);
      }
    }
  }
  base::Descriptor sub(::openat(dirfd, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valido()) {
    if (errno == ENOENT) return std::optional<Id>{};
    return base::fallo(error_io());
  }
  // One frame and one open folder per level: a folder nested deeper than any syntax tree may be
  // is refused rather than left to exhaust the stack.
  if (c.profundidad >= dorsk_core::ast::kProfundidadMaxima)
    return base::fallo(StoreError::io("carpeta anidada a más de " + std::to_string(dorsk_core::ast::kProfundidadMaxima) +
                                      " niveles: " + base::utf8_mostrable(rel.substr(0, 200)) + "…"));
  const ProveedorBase base_sub = [&subarboles, &nombre_utf8] { return subarboles.de(nombre_utf8); };
  ++c.profundidad;
  auto id = arbol_cacheado_rec(c, std::move(sub), rel, base_sub);
  --c.profundidad;
  if (!id) return base::fallo(id.error());
  return std::optional<Id>(*id);
}

Res<Id> arbol_cacheado_rec(Contexto& c, base::Descriptor dirfd, const std::string& rel,
                           const ProveedorBase& base) {
  std::uint64_t desde = 0;
  bool vigilado = false;
  if (c.vigia) {
    desde = c.vigia->generacion();
    vigilado = c.vigia->vigilar(rel);
  }
  ++c.conteo.directorios;
  const int fd = dirfd.get();
  std::unique_ptr<DIR, int (*)(DIR*)> listado(::fdopendir(fd), ::closedir);
  if (!listado) return base::fallo(error_io());
  dirfd.soltar();  // the listing owns it now
  Subarboles subarboles(c.objetos, base);
  std::vector<EntradaArbol> entradas;
  // Names are stored repaired as UTF-8: two that differ only in invalid bytes would become one
  // name twice, a tree no folder can be written from.
  std::unordered_map<std::string, std::string> crudos;  // repaired name -> name on disk
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(listado.get());
    if (d == nullptr) {
      if (errno != 0) return base::fallo(error_io());
      break;
    }
    const std::string nombre = d->d_name;
    if (nombre == "." || nombre == "..") continue;
    if (rel.empty() && nombre.size() >= 13 && nombre.starts_with(vigia::kPrefijoMarca)) continue;
    const std::string nombre_utf8 = base::utf8_reparado(nombre);
    const std::string ruta = rel.empty() ? nombre_utf8 : rel + "/" + nombre_utf8;
    struct stat st;
    if (::fstatat(fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      return base::fallo(error_io());
    }
    const bool es_dir = S_ISDIR(st.st_mode);
    if (c.ignorar(ruta, es_dir)) continue;
    if (const auto [otro, nuevo] = crudos.try_emplace(nombre_utf8, nombre); !nuevo)
      return base::fallo(StoreError::objeto("dos nombres se leen igual como UTF-8 en «" + base::utf8_mostrable(rel.empty() ? "." : rel) +
                                            "»: " + con_escapes(otro->second) + " y " + con_escapes(nombre)));
    if (es_dir) {
      auto id = subdirectorio(c, fd, nombre, nombre_utf8, ruta, subarboles);
      if (!id) return base::fallo(id.error());
      if (*id) entradas.push_back({nombre_utf8, TipoEntrada::Subarbol, **id});
    } else if (S_ISLNK(st.st_mode)) {
      std::string destino(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n;
      while ((n = ::readlinkat(fd, nombre.c_str(), destino.data(), destino.size())) >= static_cast<ssize_t>(destino.size()))
        destino.resize(destino.size() * 2);
      if (n < 0) {
        if (errno == ENOENT) continue;
        return base::fallo(error_io());
      }
      destino.resize(static_cast<std::size_t>(n));
      // Stored repaired, the target would come back as another one: refused, as names are.
      if (!base::utf8_valido(destino))
        return base::fallo(StoreError::objeto("el destino del enlace «" + base::utf8_mostrable(ruta) +
                                              "» no se lee como UTF-8: " + con_escapes(destino)));
      ++c.conteo.leidos;
      auto id = c.objetos.insertar_archivo(base::vista(destino));
      if (!id) return base::fallo(id.error());
      entradas.push_back({nombre_utf8, TipoEntrada::Enlace, *id});
    } else if (S_ISREG(st.st_mode)) {
      auto e = archivo(c, fd, nombre, nombre_utf8, ruta, st);
      if (!e) return base::fallo(e.error());
      if (*e) entradas.push_back(std::move(**e));
    }
    // Pipes, sockets and devices are no content of a site and stay out.
  }
  auto objeto = format::grafo::objeto_arbol(std::move(entradas));
  if (!objeto) return base::fallo(StoreError::objeto(std::string(format::mensaje(objeto.error()))));
  const Id id = dorsk_object::hash_objeto(*objeto);
  auto hay = c.objetos.contains(id);
  if (!hay) return base::fallo(hay.error());
  std::optional<Id> mi_base;
  if (!*hay) {
    mi_base = base();
    auto puesto = mi_base ? c.objetos.put_con_base(*objeto, *mi_base) : c.objetos.put(*objeto);
    if (!puesto) return base::fallo(puesto.error());
  } else if (vigilado) {
    mi_base = base();
  }
  if (vigilado) c.vigia->recordar(rel, mi_base, id, desde);
  return id;
}

}  // namespace

base::Resultado<std::pair<Id, ConteoArbol>, StoreError> construir_arbol_cacheado_sobre(
    const objeto_store::KvObjetoStore& objetos, const kv::Arbol& cache, const std::filesystem::path& raiz,
    const Ignorar& ignorar, const std::optional<Id>& base) {
  Contexto c{objetos, cache, snapshot_cache_store::prefijo(raiz), ignorar, vigia::de(raiz), false, {}, {}};
  auto registros = snapshot_cache_store::KvSnapshotCacheStore::de_raiz(cache, c.prefijo_clave);
  if (!registros) return base::fallo(registros.error());
  c.registros = std::move(*registros);
  if (c.vigia) c.sincronizado = c.vigia->sincronizar();
  base::Descriptor fd(::open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(error_io());
  const ProveedorBase proveedor = [&base] { return base; };
  auto id = arbol_cacheado_rec(c, std::move(fd), "", proveedor);
  if (!id) return base::fallo(id.error());
  // After the objects they name, so that no record vouches for an id the store lacks.
  if (auto w = snapshot_cache_store::KvSnapshotCacheStore::registrar(cache, c.prefijo_clave, c.por_registrar); !w)
    return base::fallo(w.error());
  return std::pair{*id, c.conteo};
}

}  // namespace dorsk_store::arbol_fs
