#include "keldo_red/disco.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "abiertos.hpp"

namespace keldo_red::disco {
namespace {

constexpr int kSaltosMaximos = 40;  // as the kernel allows

std::deque<std::string> partes(std::string_view ruta) {
  std::deque<std::string> salida;
  while (!ruta.empty()) {
    const size_t barra = ruta.find('/');
    const std::string_view parte = ruta.substr(0, barra);
    if (!parte.empty() && parte != ".") salida.emplace_back(parte);
    if (barra == std::string_view::npos) break;
    ruta.remove_prefix(barra + 1);
  }
  return salida;
}

base::Resultado<Abierto, int> con_metadatos(base::Descriptor fd) {
  Abierto a{std::move(fd), {}};
  if (::fstat(a.fd.get(), &a.metadatos) != 0) return base::fallo(errno);
  return a;
}

// The kernel's way: one call that refuses to step out of the root. Absolute links are refused
// too (EXDEV), even those that point inside; the walk below takes those.
base::Resultado<Abierto, int> por_openat2(int raiz, std::string_view ruta, int flags) {
  std::string relativa(ruta.substr(std::min(ruta.find_first_not_of('/'), ruta.size())));
  if (relativa.empty()) relativa = ".";
  open_how como{};
  // openat2 refuses O_PATH beside flags it would ignore.
  como.flags = static_cast<uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
  como.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, raiz, relativa.c_str(), &como, sizeof como);
    if (fd >= 0) return con_metadatos(base::Descriptor(static_cast<int>(fd)));
    if (errno != EINTR) return base::fallo(errno);
  }
}

// One component at a time, never letting the kernel follow a link: each link is read and its
// target spliced into the components still to walk; ".." pops a directory this walk opened
// itself, so it cannot climb above the root.
base::Resultado<Abierto, int> caminando(int raiz, const RaizReal& raiz_real,
                                        std::string_view ruta, int flags) {
  std::deque<std::string> pendientes = partes(ruta);
  std::vector<base::Descriptor> pila;  // directories below the root, innermost last
  int saltos = 0;
  const bool barra_final = ruta.ends_with('/');  // "file/" names no file
  auto actual = [&] { return pila.empty() ? raiz : pila.back().get(); };
  while (!pendientes.empty()) {
    const std::string parte = std::move(pendientes.front());
    pendientes.pop_front();
    if (parte == "..") {
      if (pila.empty()) return base::fallo(EXDEV);
      pila.pop_back();
      continue;
    }
    base::Descriptor fd(::openat(actual(), parte.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valido()) return base::fallo(errno);
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::fallo(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++saltos > kSaltosMaximos) return base::fallo(ELOOP);
      char destino[PATH_MAX];
      const ssize_t n = ::readlinkat(fd.get(), "", destino, sizeof destino);
      if (n < 0) return base::fallo(errno);
      const std::string_view texto(destino, static_cast<size_t>(n));
      std::deque<std::string> nuevas;
      if (texto.starts_with('/')) {
        // Inside only when it names the root's own path or something under it.
        const std::optional<std::string> real = raiz_real();
        if (!real) return base::fallo(EXDEV);
        std::deque<std::string> de_raiz = partes(*real), del_enlace = partes(texto);
        for (const std::string& p : del_enlace)
          if (p == "..") return base::fallo(EXDEV);  // not worth resolving: refuse
        if (del_enlace.size() < de_raiz.size() || !std::equal(de_raiz.begin(), de_raiz.end(), del_enlace.begin()))
          return base::fallo(EXDEV);
        nuevas.assign(del_enlace.begin() + static_cast<long>(de_raiz.size()), del_enlace.end());
        pila.clear();
      } else {
        nuevas = partes(texto);
      }
      pendientes.insert(pendientes.begin(), nuevas.begin(), nuevas.end());
      continue;
    }
    if (pendientes.empty()) {
      if (barra_final && !S_ISDIR(st.st_mode)) return base::fallo(ENOTDIR);
      if ((flags & O_PATH) != 0) return con_metadatos(std::move(fd));
      // A link swapped in since the look above is refused by O_NOFOLLOW; anything else
      // found here is a child of a directory beneath the root.
      base::Descriptor final_(::openat(actual(), parte.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
      if (!final_.valido()) return base::fallo(errno);
      return con_metadatos(std::move(final_));
    }
    if (!S_ISDIR(st.st_mode)) return base::fallo(ENOTDIR);
    pila.push_back(std::move(fd));
  }
  base::Descriptor fd(::openat(actual(), ".", flags | O_CLOEXEC | O_NOCTTY));
  if (!fd.valido()) return base::fallo(errno);
  return con_metadatos(std::move(fd));
}

// Roots stay open per thread from one request to the next. Each use checks with one stat that
// the path still names the directory held, so a root swapped for another (a moved link, a
// renamed folder) is seen at once; the stat replaces an open and a close per request.
struct RaizAbierta {
  std::string texto;
  std::shared_ptr<const base::Descriptor> fd;
  dev_t dispositivo;
  ino_t nodo;
};
constexpr size_t kRaicesPorHilo = 64;

// `st` gets the root's metadata.
std::shared_ptr<const base::Descriptor> abrir_raiz(const std::string& texto, struct ::stat& st) {
  thread_local std::vector<RaizAbierta> abiertas;
  if (::stat(texto.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto it = std::find_if(abiertas.begin(), abiertas.end(), [&](const RaizAbierta& r) { return r.texto == texto; });
  if (it != abiertas.end() && it->dispositivo == st.st_dev && it->nodo == st.st_ino) return it->fd;
  base::Descriptor fd(::open(texto.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido() || ::fstat(fd.get(), &st) != 0) return nullptr;
  auto compartido = std::make_shared<const base::Descriptor>(std::move(fd));
  if (it == abiertas.end()) {
    if (abiertas.size() == kRaicesPorHilo) abiertas.erase(abiertas.begin());  // the oldest
    it = abiertas.insert(abiertas.end(), RaizAbierta{texto, nullptr, 0, 0});
  }
  *it = RaizAbierta{texto, compartido, st.st_dev, st.st_ino};
  return compartido;
}

}  // namespace

base::Resultado<Abierto, int> confinar(int raiz, const RaizReal& raiz_real,
                                       std::string_view ruta, int flags) {
  if (ruta.find('\0') != std::string_view::npos) return base::fallo(EINVAL);
  auto r = por_openat2(raiz, ruta, flags);
  if (r) return r;
  // No openat2 (old kernel, filtered call), an absolute link or a rename race: walk.
  switch (r.error()) {
    case ENOSYS:
    case EPERM:
    case EXDEV:
    case EAGAIN:
      return caminando(raiz, raiz_real, ruta, flags);
    default:
      return r;
  }
}

base::Resultado<Abierto, int> confinar_caminando(int raiz, const RaizReal& raiz_real,
                                                 std::string_view ruta, int flags) {
  if (ruta.find('\0') != std::string_view::npos) return base::fallo(EINVAL);
  return caminando(raiz, raiz_real, ruta, flags);
}

bool falta_de_recursos(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

MundoDisco::~MundoDisco() = default;

MundoDisco::Raiz& MundoDisco::raiz(std::string_view texto) const {
  for (Raiz& r : raices_)
    if (r.texto == texto) return r;
  Raiz r{std::string(texto), nullptr, {}, std::nullopt, false};
  if (texto.find('\0') == std::string_view::npos) {
    errno = 0;  // a root that is no directory fails with no call that sets it
    r.fd = abrir_raiz(r.texto, r.metadatos);
    if (!r.fd && falta_de_recursos(errno)) sin_recursos_ = true;
  }
  return raices_.emplace_back(std::move(r));
}

std::optional<Abierto> MundoDisco::abrir(std::string_view texto, std::string_view ruta, int flags) const {
  Raiz& r = raiz(texto);
  if (!r.fd) return std::nullopt;
  // The root's canonical path is only needed for absolute links; worked out once, when asked.
  auto real = [&r]() -> std::optional<std::string> {
    Raiz& m = r;
    if (!m.real_leido) {
      m.real_leido = true;
      if (char* p = ::realpath(m.texto.c_str(), nullptr)) {
        struct ::stat a {}, b {};
        // The path must still name the directory that was opened.
        if (::stat(p, &a) == 0 && ::fstat(m.fd->get(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
          m.real = p;
        ::free(p);
      }
    }
    return m.real;
  };
  auto a = confinar(r.fd->get(), real, ruta, flags);
  if (!a) {
    if (falta_de_recursos(a.error())) sin_recursos_ = true;
    return std::nullopt;
  }
  return std::move(*a);
}

namespace {

// Asks the interface at every question: for stores that hold no publication worth fixing.
class Preguntar final : public ArbolFijo {
 public:
  Preguntar(const Arboles& arboles, std::string_view arbol) : arboles_(arboles), arbol_(arbol) {}
  Tipo existe(std::string_view ruta) const override { return arboles_.existe(arbol_, ruta); }
  std::optional<PiezaArbol> pieza(std::string_view ruta) const override { return arboles_.pieza(arbol_, ruta); }
  std::optional<keldo_core::redirecciones::Destino> redireccion(std::string_view ruta,
                                                                std::string_view consulta) const override {
    return arboles_.redireccion(arbol_, ruta, consulta);
  }

 private:
  const Arboles& arboles_;
  std::string arbol_;
};

}  // namespace

std::shared_ptr<const ArbolFijo> Arboles::fijar(std::string_view arbol) const {
  return std::make_shared<Preguntar>(*this, arbol);
}

const ArbolFijo* MundoDisco::arbol(std::string_view texto) const {
  if (!arboles_) return nullptr;
  if (!fijado_) return fijado_.emplace(Fijado{std::string(texto), arboles_->fijar(texto)}).fijo.get();
  if (fijado_->arbol == texto) return fijado_->fijo.get();
  for (const Fijado& f : otros_fijados_)
    if (f.arbol == texto) return f.fijo.get();
  return otros_fijados_.emplace_back(Fijado{std::string(texto), arboles_->fijar(texto)}).fijo.get();
}

std::optional<PiezaArbol> MundoDisco::pieza_arbol(std::string_view arbol, std::string_view ruta) const {
  const ArbolFijo* a = this->arbol(arbol);
  return a ? a->pieza(ruta) : std::nullopt;
}

Tipo MundoDisco::existe(const keldo_core::modelo::Raiz& raiz, std::string_view ruta) const {
  if (raiz.tipo == keldo_core::modelo::Raiz::Tipo::Tree) {
    const ArbolFijo* a = arbol(raiz.texto);
    return a ? a->existe(ruta) : Tipo::Nada;
  }
  if (const Visto* v = visto(raiz.texto, ruta)) return v->tipo;
  const auto relativa = abiertos::relativa_de(ruta);
  // A held file needs no look at the root: its own look goes through the root's path.
  if (relativa) {
    if (auto held = abiertos::buscar(raiz.texto, *relativa)) {
      recordar(raiz.texto, ruta, Tipo::Archivo, std::move(held));
      return Tipo::Archivo;
    }
  }
  Raiz& r = this->raiz(raiz.texto);
  Tipo tipo = Tipo::Nada;
  std::optional<Leible> archivo;
  if (auto a = abrir(raiz.texto, ruta, O_PATH)) {
    if (S_ISREG(a->metadatos.st_mode)) {
      tipo = Tipo::Archivo;
      // Opened for reading only now that the look saw a regular file (a FIFO or a device is
      // never opened), and kept only when it is still that file.
      if (relativa) {
        archivo = abrir_leible(r, ruta);
        if (archivo && (archivo->metadatos.st_dev != a->metadatos.st_dev || archivo->metadatos.st_ino != a->metadatos.st_ino))
          archivo.reset();
        if (archivo) abiertos::guardar(r.texto, *relativa, *archivo);
      }
    } else if (S_ISDIR(a->metadatos.st_mode)) {
      tipo = Tipo::Directorio;
    }
  }
  recordar(raiz.texto, ruta, tipo, std::move(archivo));
  return tipo;
}

const MundoDisco::Visto* MundoDisco::visto(std::string_view raiz, std::string_view ruta) const {
  if (visto_ && visto_->raiz == raiz && visto_->ruta == ruta) return &*visto_;
  for (const Visto& v : otros_vistos_)
    if (v.raiz == raiz && v.ruta == ruta) return &v;
  return nullptr;
}

void MundoDisco::recordar(std::string_view raiz, std::string_view ruta, Tipo tipo, std::optional<Leible> archivo) const {
  if (!visto_)
    visto_.emplace(std::string(raiz), std::string(ruta), tipo, std::move(archivo));
  else
    otros_vistos_.push_back({std::string(raiz), std::string(ruta), tipo, std::move(archivo)});
}

std::optional<Leible> MundoDisco::abrir_leible(Raiz& r, std::string_view ruta) const {
  // O_NONBLOCK: a FIFO swapped in after the walk looked must not hang the open.
  auto a = abrir(r.texto, ruta, O_RDONLY | O_NONBLOCK);
  if (!a || !S_ISREG(a->metadatos.st_mode)) return std::nullopt;
  return Leible{std::make_shared<const base::Descriptor>(std::move(a->fd)), a->metadatos};
}

std::optional<Leible> MundoDisco::abrir_archivo(std::string_view texto, std::string_view ruta) const {
  if (const Visto* v = visto(texto, ruta); v && v->archivo) return v->archivo;
  const auto relativa = abiertos::relativa_de(ruta);
  if (relativa) {
    if (auto held = abiertos::buscar(texto, *relativa)) return held;
  }
  Raiz& r = raiz(texto);
  if (!r.fd) return std::nullopt;
  auto archivo = abrir_leible(r, ruta);
  if (archivo && relativa) abiertos::guardar(r.texto, *relativa, *archivo);
  return archivo;
}

std::optional<keldo_core::redirecciones::Destino> MundoDisco::redireccion(const keldo_core::modelo::Raiz& raiz,
                                                                          std::string_view ruta,
                                                                          std::string_view consulta) const {
  if (raiz.tipo != keldo_core::modelo::Raiz::Tipo::Tree) return std::nullopt;
  const ArbolFijo* a = arbol(raiz.texto);
  return a ? a->redireccion(ruta, consulta) : std::nullopt;
}

}  // namespace keldo_red::disco
