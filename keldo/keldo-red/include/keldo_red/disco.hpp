// Serving's two file sources. Directory roots are read through `MundoDisco`, which opens every
// file beneath its root (the kernel resolves the path and refuses any step out of it, so a
// link swapped in after a check cannot lead outside) and answers the route walk's existence
// questions. Signed trees are read through `Arboles`, which the tree store implements; each
// request fixes a tree's publication at its first question about it.
//
// A `MundoDisco` belongs to one request: it keeps what that request learnt (each root checked
// once, the kind of each path asked, the file the look found) and is not shared between
// threads. Roots stay open per thread from one request to the next; each request that opens
// beneath one checks with a `stat` that the root's path still names the directory held. Plain
// paths of regular files stay open per thread too, each handed out only after a look through the
// root's path (one per `Turno`, below), without links below it, finds the very file held (so a
// file replaced, removed or swapped for a link, or a root swapped, is opened afresh, never served
// stale); such a hit needs no look at the root of its own. `Arboles` is shared by every request
// at once and synchronizes itself.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "keldo_core/mundo.hpp"
#include "keldo_red/archivos.hpp"

namespace keldo_red::disco {

using keldo_core::marcha::Tipo;

// A regular file open for reading beneath a root; the descriptor may be shared with the
// thread's cache of open files (and read by position only).
struct Leible {
  std::shared_ptr<const base::Descriptor> fd;
  struct ::stat metadatos {};
};

// One file of a signed tree: the piece to serve (the blob path, a strong tag, the publication
// time) and what the tree says about its headers.
struct PiezaArbol : archivos::Pieza {
  std::vector<std::pair<std::string, std::string>> cabeceras;  // rules matching the path, in order
  bool inmutable = false;
  // The blob already open and checked, with the metadata of that check; none: `ruta` is opened.
  std::optional<Leible> abierto;
};

// One tree as one publication: the one current when it was taken (none when nothing was
// published). A request takes it once and asks it every question, so it looks at the tree's
// pointer once; the next request takes it anew and sees any swap. Blobs are still checked at
// every `pieza` (a variant once a request chooses it).
class ArbolFijo {
 public:
  virtual ~ArbolFijo() = default;
  virtual Tipo existe(std::string_view ruta) const = 0;
  virtual std::optional<PiezaArbol> pieza(std::string_view ruta) const = 0;
  virtual std::optional<keldo_core::redirecciones::Destino> redireccion(std::string_view ruta,
                                                                        std::string_view consulta) const = 0;
};

// The trees interface. No operation reports errors: trouble reading counts as absent.
class Arboles {
 public:
  virtual ~Arboles() = default;
  // File when the current publication holds the path; directory for "/" and for any path
  // some entry lies under; absent otherwise, and when nothing is published.
  virtual Tipo existe(std::string_view arbol, std::string_view ruta) const = 0;
  virtual std::optional<PiezaArbol> pieza(std::string_view arbol, std::string_view ruta) const = 0;
  virtual std::optional<keldo_core::redirecciones::Destino> redireccion(std::string_view arbol,
                                                                        std::string_view ruta,
                                                                        std::string_view consulta) const = 0;
  // The tree's current publication, held; none when nothing is published. By default each
  // question asks the interface again.
  virtual std::shared_ptr<const ArbolFijo> fijar(std::string_view arbol) const;
};

// A path opened beneath a root, with the metadata read from the open descriptor.
struct Abierto {
  base::Descriptor fd;
  struct ::stat metadatos {};
};

// Opens `ruta` beneath the directory `raiz` (an open directory descriptor). Leading "/" are
// dropped, "." and ".." that stay inside are allowed, links are followed while they stay
// inside (absolute ones included, when they point below the root's canonical path, which
// `raiz_real` gives when asked, none when unknown). `flags` are open(2) flags (O_PATH to look,
// O_RDONLY to read). Errors are errno values; leaving the root is EXDEV.
// The kernel resolves the path (openat2, RESOLVE_BENEATH) where it can; absolute links, and
// kernels without openat2, take a walk of one O_NOFOLLOW open per component.
using RaizReal = std::function<std::optional<std::string>()>;
base::Resultado<Abierto, int> confinar(int raiz, const RaizReal& raiz_real, std::string_view ruta, int flags);
// The walk alone, as used without openat2.
base::Resultado<Abierto, int> confinar_caminando(int raiz, const RaizReal& raiz_real, std::string_view ruta,
                                                 int flags);

class MundoDisco final : public keldo_core::marcha::Mundo {
 public:
  explicit MundoDisco(std::shared_ptr<const Arboles> arboles) : dueno_(std::move(arboles)), arboles_(dueno_.get()) {}
  // Borrows `arboles` (none without a tree store), which must outlive the world: a request
  // takes it so, to count no reference that every other request counts too.
  static MundoDisco prestado(const Arboles* arboles) { return MundoDisco(arboles, Prestamo{}); }
  ~MundoDisco() override;

  Tipo existe(const keldo_core::modelo::Raiz& raiz, std::string_view ruta) const override;
  std::optional<keldo_core::redirecciones::Destino> redireccion(const keldo_core::modelo::Raiz& raiz,
                                                                std::string_view ruta,
                                                                std::string_view consulta) const override;

  // `ruta` beneath the directory root `raiz`, opened for reading; none when it cannot be
  // confined or opened.
  std::optional<Abierto> abrir(std::string_view raiz, std::string_view ruta, int flags) const;
  // `ruta` beneath the directory root `raiz` when it is a regular file, open for reading: the file
  // this request's look found, or one the thread holds, or opened now. None otherwise.
  std::optional<Leible> abrir_archivo(std::string_view raiz, std::string_view ruta) const;

  // The file `ruta` of the tree `arbol`, from the publication this request's walk saw.
  std::optional<PiezaArbol> pieza_arbol(std::string_view arbol, std::string_view ruta) const;

  // Whether an open of this world failed for want of descriptors or memory: its answers then
  // say nothing of what the disk holds, and the request is answered 503 rather than 404.
  bool sin_recursos() const { return sin_recursos_; }

 private:
  struct Prestamo {};
  MundoDisco(const Arboles* arboles, Prestamo) : arboles_(arboles) {}

  struct Raiz {
    std::string texto;
    std::shared_ptr<const base::Descriptor> fd;  // none when the root cannot be opened; the thread's
                                                 // cache of open roots shares it
    struct ::stat metadatos {};                   // of `fd`
    std::optional<std::string> real;  // its canonical path, for absolute links
    bool real_leido = false;
  };
  struct Visto {
    std::string raiz;
    std::string ruta;
    Tipo tipo;
    std::optional<Leible> archivo;  // the regular file found, when it was opened for reading
  };
  Raiz& raiz(std::string_view texto) const;
  const Visto* visto(std::string_view raiz, std::string_view ruta) const;
  void recordar(std::string_view raiz, std::string_view ruta, Tipo tipo, std::optional<Leible> archivo) const;
  // The tree as this request fixed it at its first question; none without a tree store.
  const ArbolFijo* arbol(std::string_view texto) const;
  std::optional<Leible> abrir_leible(Raiz& r, std::string_view ruta) const;

  std::shared_ptr<const Arboles> dueno_;  // none when borrowed
  const Arboles* arboles_;
  mutable std::vector<Raiz> raices_;
  // What this request learnt, in the order learnt; nearly always one path, kept without an allocation.
  mutable std::optional<Visto> visto_;
  mutable std::vector<Visto> otros_vistos_;
  // The trees this request fixed; nearly always one, kept without an allocation.
  struct Fijado {
    std::string arbol;
    std::shared_ptr<const ArbolFijo> fijo;
  };
  mutable std::optional<Fijado> fijado_;
  mutable std::vector<Fijado> otros_fijados_;
  mutable bool sin_recursos_ = false;
};

// Whether the errno value `error` of a failed open says the process ran short (descriptors,
// memory) rather than anything about the file.
bool falta_de_recursos(int error);

// While a turn is open on the calling thread, a file held open and looked at in it is handed
// out again without a new look until the turn ends. Open one only around work that never waits
// and serves requests that had all arrived before it began (those read in one go from a
// socket): a look made inside is then newer than each of them, as a look of its own would be.
// Turns nest; the outermost one ends the reuse.
class Turno {
 public:
  Turno();
  ~Turno();
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;
};

}  // namespace keldo_red::disco
