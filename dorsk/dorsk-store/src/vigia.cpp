/*
 * Remembers ids computed for paths under a root folder and drops them when inotify reports a
 * change. A thread turns kernel events into relative paths and updates the shared Estado under its
 * mutex; callers watch directories with vigilar, then store and look up results with recordar and
 * recordado. A generation counter lets recordar refuse results that a later change has overtaken.
 * sincronizar waits until events already queued have been handled, and lost events clear
 * everything remembered. A registry, off until switched on, shares one watcher per canonical root.
 */
#include "dorsk_store/vigia.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"

namespace dorsk_store::vigia {

namespace {

// Only names directly in the root count as markers; the same name inside a subfolder is an
// ordinary file.
bool es_marca(std::string_view relativa) {
  return relativa.find('/') == std::string_view::npos && relativa.size() >= 13 && relativa.starts_with(kPrefijoMarca);
}

// "a/b/c" gives "a/b", and "a" gives the empty root path. The root is its own parent, so a loop
// that climbs must stop on empty by itself.
std::string_view padre_de(std::string_view ruta) {
  const auto barra = ruta.rfind('/');
  return barra == std::string_view::npos ? std::string_view{} : ruta.substr(0, barra);
}

}  // namespace

void Estado::olvidar_bajo(std::string_view directorio) {
  if (directorio.empty()) {
    recuerdos.clear();
    return;
  }
  // Keys are sorted, so all those starting with the directory's name are contiguous and the scan
  // can stop at the first that does not.
  for (auto it = recuerdos.lower_bound(std::string(directorio)); it != recuerdos.end();) {
    const std::string_view k = it->first;
    if (k == directorio || (k.starts_with(directorio) && k.size() > directorio.size() && k[directorio.size()] == '/')) {
      it = recuerdos.erase(it);
    } else if (k.starts_with(directorio)) {
      ++it;  // a sibling such as "a.b" sorts between "a" and "a/…"
    } else {
      break;
    }
  }
}

void Estado::perturbar(std::string_view relativa) {
  const auto barra = relativa.rfind('/');
  const std::string_view nombre = barra == std::string_view::npos ? relativa : relativa.substr(barra + 1);
  // Changed ignore rules can alter the result for anything below their folder, so the whole
  // subtree is forgotten, not just the path and its ancestors.
  if (nombre == ".gitignore") olvidar_bajo(padre_de(relativa));
  const std::uint64_t g = ++generacion;
  // A change in "a/b/c" also invalidates "a/b", "a" and the root "". All four get the same
  // generation, and the empty check ends the climb after the root is handled.
  for (std::string_view r = relativa;; r = padre_de(r)) {
    recuerdos.erase(std::string(r));
    sucios[std::string(r)] = g;
    if (r.empty()) break;
  }
  // If the path was a watched directory it may have been removed or replaced, so the next vigilar
  // must add its watch again.
  vigilados.erase(std::string(relativa));
}

// Emptying vigilados makes recordar refuse every path until vigilar has watched it again. With
// por_perdida true, recordar refuses everything until a later reset clears the flag.
void Estado::reiniciar(bool por_perdida) {
  desbordado = por_perdida;
  recuerdos.clear();
  vigilados.clear();
  ++generacion;
}

// inotify: one descriptor, a thread that hands each event to the handler in order, and an
// eventfd that ends the thread when the watcher is released.
struct Vigia::Plataforma {
  using Manejador = std::function<void(bool perdida, const std::vector<std::filesystem::path>& rutas)>;

  base::Descriptor ino;
  base::Descriptor fin;
  std::mutex mutex;  // guards `dirs`, shared with the thread
  std::unordered_map<int, std::filesystem::path> dirs;
  std::thread hilo;

  void correr(const Manejador& manejar) {
    // The buffer is read through inotify_event pointers, hence the alignment.
    alignas(inotify_event) char buf[64 * 1024];
    pollfd pf[2] = {{ino.get(), POLLIN, 0}, {fin.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(pf, 2, -1) < 0) {
        if (errno == EINTR) continue;
        manejar(true, {});
        return;
      }
      // The stop signal is checked before reading, so pending events do not delay shutdown.
      if (pf[1].revents != 0) return;
      const ssize_t n = ::read(ino.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        manejar(true, {});
        return;
      }
      for (ssize_t i = 0; i < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
        // Records vary in length: a fixed header plus ev->len bytes of name. Advancing here,
        // before any continue, keeps the loop moving on every path.
        i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        // An overflow event belongs to no directory, so it must be handled before the lookup by
        // watch number.
        if ((ev->mask & IN_Q_OVERFLOW) != 0) {
          manejar(true, {});
          continue;
        }
        std::filesystem::path ruta;
        {
          std::lock_guard l(mutex);
          const auto it = dirs.find(ev->wd);
          if (it == dirs.end()) continue;
          ruta = it->second;
          // IN_IGNORED means the kernel has dropped this watch. The path is copied first, so this
          // last event is still reported.
          if ((ev->mask & IN_IGNORED) != 0) dirs.erase(it);
        }
        if (ev->len > 0) ruta /= std::string(ev->name);
        // Called with `mutex` released, because the handler takes the shared state's own lock.
        manejar(false, {ruta});
      }
    }
  }

  // Wakes the thread through the eventfd and joins it before any member is destroyed, so the
  // descriptors and `dirs` outlive their last use in the thread.
  ~Plataforma() {
    if (hilo.joinable()) {
      const std::uint64_t uno = 1;
      [[maybe_unused]] const ssize_t n = ::write(fin.get(), &uno, sizeof uno);
      hilo.join();
    }
  }
};

Vigia::Vigia(std::filesystem::path raiz, std::shared_ptr<Compartido> compartido, std::unique_ptr<Plataforma> plataforma)
    : raiz_(std::move(raiz)), compartido_(std::move(compartido)), plataforma_(std::move(plataforma)) {}

Vigia::~Vigia() = default;

base::Resultado<std::shared_ptr<Vigia>, std::error_code> Vigia::nuevo(const std::filesystem::path& raiz) {
  auto p = std::make_unique<Plataforma>();
  p->ino = base::Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!p->ino.valido()) return base::fallo(std::error_code(errno, std::generic_category()));
  p->fin = base::Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!p->fin.valido()) return base::fallo(std::error_code(errno, std::generic_category()));
  auto compartido = std::make_shared<Compartido>();
  const std::string raiz_texto = raiz.string();
  // The handler keeps its own copies: it may outlive nothing but the platform it runs on.
  Plataforma::Manejador manejar = [compartido, raiz_texto](bool perdida, const std::vector<std::filesystem::path>& rutas) {
    // Held for the whole batch, so callers never see a path marked dirty while its ancestors are
    // not.
    std::lock_guard l(compartido->mutex);
    Estado& e = compartido->estado;
    if (perdida) {
      e.reiniciar(true);
      compartido->cambio.notify_all();
      return;
    }
    for (const auto& ruta : rutas) {
      const std::string& t = ruta.native();
      std::string relativa;
      if (t == raiz_texto) {
        relativa.clear();
      } else if (t.starts_with(raiz_texto) && t.size() > raiz_texto.size() &&
                 (t[raiz_texto.size()] == '/' || raiz_texto.ends_with('/'))) {
        // With root "/srv/a", "/srv/a/b/c" becomes "b/c", while "/srv/ab" fails the separator test
        // above. A root that already ends in a slash, such as "/", has no extra separator to skip.
        relativa = base::utf8_reparado(std::string_view(t).substr(raiz_texto.size() + (raiz_texto.ends_with('/') ? 0 : 1)));
      } else {
        continue;
      }
      // Markers are recorded apart and skip perturbar, so synchronising does not itself mark the
      // root dirty.
      if (es_marca(relativa)) {
        e.marcas.insert(relativa);
        compartido->cambio.notify_all();
        continue;
      }
      e.perturbar(relativa);
    }
  };
  // The raw pointer stays valid when p moves into the Vigia, since the object itself does not
  // move, and its destructor joins the thread.
  Plataforma* plat = p.get();
  p->hilo = std::thread([plat, manejar = std::move(manejar)] { plat->correr(manejar); });
  return std::shared_ptr<Vigia>(new Vigia(raiz, std::move(compartido), std::move(p)));
}

bool Vigia::vigilar(std::string_view relativa) {
  {
    std::lock_guard l(compartido_->mutex);
    if (compartido_->estado.vigilados.contains(std::string(relativa))) return true;
  }
  const std::filesystem::path dir = relativa.empty() ? raiz_ : raiz_ / relativa;
  bool ok;
  {
    std::lock_guard l(observador_);
    // IN_ONLYDIR and IN_DONT_FOLLOW make the call fail for plain files and for a symbolic link in
    // the last component.
    const int wd = ::inotify_add_watch(plataforma_->ino.get(), dir.c_str(),
                                       IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                           IN_DONT_FOLLOW);
    ok = wd >= 0;
    if (ok) {
      std::lock_guard d(plataforma_->mutex);
      // The kernel returns the same number for a directory it already watches, so this may
      // overwrite an existing entry.
      plataforma_->dirs[wd] = dir;
    }
  }
  if (!ok) return false;
  std::lock_guard l(compartido_->mutex);
  compartido_->estado.vigilados.insert(std::string(relativa));
  return true;
}

// inotify delivers events in order, so once the marker file's own event has been handled, so have
// those queued before it. The root must be watched first, or the marker would raise no event.
// False means nothing remembered may be relied on.
bool Vigia::sincronizar() {
  if (!vigilar("")) return false;
  const std::uint64_t n = contador_.fetch_add(1);
  // Process id and counter keep markers of concurrent calls and processes apart.
  const std::string nombre = std::string(kPrefijoMarca) + std::to_string(::getpid()) + "-" + std::to_string(n);
  const std::filesystem::path marca = raiz_ / nombre;
  {
    base::Descriptor fd(::open(marca.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valido()) return false;
  }
  bool sincronizado;
  {
    std::unique_lock l(compartido_->mutex);
    Estado& e = compartido_->estado;
    // A loss also ends the wait, as the marker's event may be among those dropped.
    const bool a_tiempo = compartido_->cambio.wait_for(l, std::chrono::seconds(2), [&] {
      return e.marcas.contains(nombre) || e.desbordado;
    });
    const bool vista = e.marcas.erase(nombre) > 0;
    sincronizado = vista && a_tiempo && !e.desbordado;
    if (sincronizado) {
      e.desbordado = false;
    } else {
      // Drops all memories and watches but also clears desbordado, so recording can resume once
      // directories are watched again.
      e.reiniciar(false);
    }
  }
  ::unlink(marca.c_str());
  return sincronizado;
}

std::optional<Id> Vigia::recordado(std::string_view relativa, const std::optional<Id>& base) const {
  std::lock_guard l(compartido_->mutex);
  const auto& r = compartido_->estado.recuerdos;
  const auto it = r.find(std::string(relativa));
  // A memory holds only for the base it was computed with; another base, or none, counts as a
  // miss.
  if (it == r.end() || it->second.base != base) return std::nullopt;
  return it->second.id;
}

// `desde` is the generation read before the caller began computing `id`. If it is 7 and the path
// was dirtied at 8, the result may predate that change and is discarded; dirtied at 7, it is kept.
void Vigia::recordar(std::string_view relativa, const std::optional<Id>& base, const Id& id, std::uint64_t desde) {
  std::lock_guard l(compartido_->mutex);
  Estado& e = compartido_->estado;
  const std::string clave(relativa);
  if (e.desbordado || !e.vigilados.contains(clave)) return;
  if (const auto s = e.sucios.find(clave); s != e.sucios.end() && s->second > desde) return;
  e.recuerdos[clave] = Recuerdo{base, id};
}

std::uint64_t Vigia::generacion() const {
  std::lock_guard l(compartido_->mutex);
  return compartido_->estado.generacion;
}

Estado Vigia::estado() const {
  std::lock_guard l(compartido_->mutex);
  return compartido_->estado;
}

namespace {

struct Registro {
  std::mutex mutex;
  std::optional<std::vector<std::shared_ptr<Vigia>>> lista;  // none: off
};

Registro& vigias() {
  static Registro r;
  return r;
}

}  // namespace

// Returns null when the folder cannot be resolved, the registry is off or the watcher cannot
// start. The canonical path lets different spellings of a folder share one watcher.
std::shared_ptr<Vigia> de(const std::filesystem::path& carpeta) {
  std::error_code ec;
  const std::filesystem::path raiz = std::filesystem::canonical(carpeta, ec);
  if (ec) return nullptr;
  Registro& r = vigias();
  std::lock_guard l(r.mutex);
  if (!r.lista) return nullptr;
  auto& lista = *r.lista;
  for (auto it = lista.begin(); it != lista.end(); ++it) {
    if ((*it)->raiz() == raiz) {
      std::shared_ptr<Vigia> v = *it;
      lista.erase(it);
      // Moving a hit to the back keeps the list ordered from least to most recently used.
      lista.push_back(v);
      return v;
    }
  }
  auto v = Vigia::nuevo(raiz);
  if (!v) return nullptr;
  // The 33rd root pushes out the least recently used watcher, which lives on while a caller still
  // holds its pointer.
  if (lista.size() >= 32) lista.erase(lista.begin());
  lista.push_back(*v);
  return *v;
}

void encender_registro() {
  Registro& r = vigias();
  std::lock_guard l(r.mutex);
  if (!r.lista) r.lista.emplace();
}

}  // namespace dorsk_store::vigia
