#include "archivo_cuerpo.hpp"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "keldo_red/piscina.hpp"

namespace keldo_red::cuerpo {
namespace {

base::VistaBytes bytes_de(const base::Bytes& b) { return b; }
base::VistaBytes bytes_de(const std::shared_ptr<const base::Bytes>& b) { return *b; }
base::VistaBytes bytes_de(const std::string& t) { return base::vista(t); }

// One non-empty chunk, all or part of a buffer, held until it is yielded; `Buffer` is an owned
// vector or text, or a shared vector.
template <class Buffer>
class Lleno final : public Fuente {
 public:
  explicit Lleno(Buffer b) : buffer_(std::move(b)), trozo_(bytes_de(*buffer_)) {}
  Lleno(Buffer b, uint64_t desde, uint64_t cuenta) : Lleno(std::move(b)) {
    desde = std::min<uint64_t>(desde, trozo_.size());
    trozo_ = trozo_.subspan(static_cast<size_t>(desde), static_cast<size_t>(std::min(cuenta, trozo_.size() - desde)));
  }

  Paso sondear(Despertador&) override {
    if (entregado_) {
      buffer_.reset();  // the sender is done with the chunk it was given
      return Paso::fin();
    }
    entregado_ = true;
    return Paso::de_datos(trozo_);
  }
  bool terminado() const override { return entregado_; }
  Medida medida() const override {
    const uint64_t resta = entregado_ ? 0 : trozo_.size();
    return {resta, resta};
  }

 private:
  std::optional<Buffer> buffer_;
  base::VistaBytes trozo_;  // inside `buffer_`'s own storage, which moving the buffer keeps
  bool entregado_ = false;
};

// Full-size read buffers are kept by the thread that lets one go, for the next body it opens: a
// fresh 64 KiB block faulted its pages in on its first read and gave them back to the system
// when freed, which cost more than reading a cached file into it.
struct Devolver {
  size_t capacidad;
  void operator()(uint8_t* b) const noexcept;
};
using BufferLectura = std::unique_ptr<uint8_t[], Devolver>;

// Per thread and size, 1 MiB at most. A loop sending many proxied answers over HTTP/2 has a
// frame's piece of each in its pending writes, far more than it keeps: the rest are made and
// freed, in the smaller size the allocator's cheaper one.
constexpr size_t kGuardados = size_t{1} << 20;
// Room for a usual answer head beside a file's first chunk.
constexpr size_t kHolguraCabeza = 1024;

std::vector<std::unique_ptr<uint8_t[]>>* guardados(size_t capacidad) {
  thread_local std::vector<std::unique_ptr<uint8_t[]>> archivo, frame;
  if (capacidad == kTrozoArchivo) return &archivo;
  if (capacidad == kTrozoFrame) return &frame;
  return nullptr;
}

void Devolver::operator()(uint8_t* b) const noexcept {
  std::unique_ptr<uint8_t[]> propio(b);
  auto* v = guardados(capacidad);
  if (v && v->size() < kGuardados / capacidad) v->push_back(std::move(propio));
}

// Left uninitialised: every byte handed out is read into it first, and zeroing 64 KiB per body
// was a fifth of the time of serving a 100 KiB file.
BufferLectura buffer_de(size_t capacidad) {
  if (auto* v = guardados(capacidad); v && !v->empty()) {
    BufferLectura b(v->back().release(), Devolver{capacidad});
    v->pop_back();
    return b;
  }
  return BufferLectura(new uint8_t[capacidad], Devolver{capacidad});
}

// The file, its position and the one reused buffer, shared with a read running on the pool so
// that dropping the body mid-read leaves the read something valid to finish into. The body alone
// touches them while the phase is `libre`, so its reads from the page cache and its sends from the
// file take no lock; a pool read owns buffer and position from `leyendo` until it marks the read
// `lista`, and the lock guards that hand-back (phase and waker) against the body polling again or
// being dropped meanwhile. Only the body moves the phase back to `libre`, under the lock, so a
// body that sees `libre` knows no pool task still holds the lock or will touch the state.
struct Lectura {
  std::mutex cerrojo;
  std::shared_ptr<const base::Descriptor> fd;
  uint64_t posicion;
  uint64_t restante;
  BufferLectura buffer;
  size_t capacidad;
  enum class Fase : uint8_t { libre, leyendo, lista };
  std::atomic<Fase> fase = Fase::libre;
  ssize_t leidos = 0;  // of the finished read: bytes, or -errno
  Despertador* despertador = nullptr;
  bool cache_primero;
  bool primera = true;
  std::optional<Oferta> oferta;  // dropped after the first read

  Lectura(std::shared_ptr<const base::Descriptor> f, uint64_t inicio, uint64_t cuenta, bool cache,
          std::optional<Oferta> o)
      : fd(std::move(f)),
        posicion(inicio),
        restante(cuenta),
        capacidad(static_cast<size_t>(std::min<uint64_t>(cuenta, kTrozoArchivo))),  // small files, small buffers
        cache_primero(cache),
        oferta(o) {}

  bool libre() const { return fase.load(std::memory_order_acquire) == Fase::libre; }

  // One positioned read of the next chunk, by whoever owns buffer and position now. The buffer
  // is taken at the first read: a body sent straight from its file never needs one.
  ssize_t leer(int banderas = 0) {
    if (!buffer) buffer = buffer_de(capacidad);
    size_t largo = static_cast<size_t>(std::min<uint64_t>(restante, capacidad));
    // The first of several chunks leaves room for the answer's head, which goes out with it:
    // over TLS the two then fill whole records, where a full chunk behind the head would end it
    // and every later chunk in a short record of its own.
    if (primera && restante > capacidad) largo -= kHolguraCabeza;
    iovec destino{buffer.get(), largo};
    for (;;) {
      const ssize_t n = ::preadv2(fd->get(), &destino, 1, static_cast<off_t>(posicion), banderas);
      if (n > 0) primera = false;
      if (n >= 0) return n;
      if (errno != EINTR) return -errno;
    }
  }
};

class Archivo final : public Fuente {
 public:
  Archivo(std::shared_ptr<Lectura> lectura, Piscina* piscina)
      : lectura_(std::move(lectura)), piscina_(piscina) {}

  ~Archivo() override {
    if (lectura_->libre()) return;
    std::lock_guard l(lectura_->cerrojo);
    lectura_->despertador = nullptr;
  }

  Paso sondear(Despertador& despertador) override {
    if (terminado_) return Paso::fin();
    Lectura& l = *lectura_;
    ssize_t n = 0;
    if (!l.libre()) {
      std::lock_guard cerrojo(l.cerrojo);
      if (l.fase.load(std::memory_order_relaxed) == Lectura::Fase::leyendo) {
        l.despertador = &despertador;
        return Paso::pendiente();
      }
      l.fase.store(Lectura::Fase::libre, std::memory_order_relaxed);
      n = l.leidos;
    } else if (l.restante == 0) {
      n = 0;
    } else if (piscina_ == nullptr) {
      n = l.leer();
    } else {
      // What the page cache holds is read here at once: a hand-off to the pool costs far
      // more than copying a cached chunk.
      bool a_piscina = true;
      if (l.cache_primero) {
        n = l.leer(RWF_NOWAIT);
        if (n == -EOPNOTSUPP) l.cache_primero = false;  // this file cannot tell: pool only
        else if (n != -EAGAIN) a_piscina = false;
      }
      if (a_piscina) {
        // No task holds the state now; the pool's queue hands it over with what is set here.
        l.despertador = &despertador;
        l.fase.store(Lectura::Fase::leyendo, std::memory_order_relaxed);
        piscina_->enviar([lectura = lectura_] {
          const ssize_t leidos = lectura->leer();
          std::lock_guard c(lectura->cerrojo);
          lectura->leidos = leidos;
          lectura->fase.store(Lectura::Fase::lista, std::memory_order_release);
          if (Despertador* d = std::exchange(lectura->despertador, nullptr)) d->despertar();
        });
        return Paso::pendiente();
      }
    }
    if (n <= 0) {
      terminar();
      return n == 0 ? Paso::fin() : Paso::de_fallo(std::error_code(static_cast<int>(-n), std::generic_category()));
    }
    if (l.oferta) {
      // Only a whole file in one read is worth keeping.
      if (l.posicion == 0 && static_cast<uint64_t>(n) == l.oferta->version.tamano)
        archivos::en_memoria::ofrecer(l.oferta->version, l.oferta->antes, l.fd->get(),
                                      base::VistaBytes(l.buffer.get(), static_cast<size_t>(n)));
      l.oferta.reset();
    }
    l.posicion += static_cast<uint64_t>(n);
    l.restante -= static_cast<uint64_t>(n);
    return Paso::de_datos(base::VistaBytes(l.buffer.get(), static_cast<size_t>(n)));
  }

  // The range's last byte taken (by a poll or a sender of ranges) ends it as well as a short read.
  bool terminado() const override { return terminado_ || (lectura_->libre() && lectura_->restante == 0); }
  Medida medida() const override { return {}; }

  std::optional<TramoArchivo> tramo_archivo() override {
    const Lectura& l = *lectura_;
    // A body that offers its file to memory reads it itself, once, so that the bytes pass here.
    if (terminado_ || !l.libre() || l.restante == 0 || l.oferta) return std::nullopt;
    return TramoArchivo{l.fd->get(), l.posicion, l.restante, &l.fd};
  }
  // Follows a `tramo_archivo`, so the phase is `libre`.
  void tomado(uint64_t n) override {
    Lectura& l = *lectura_;
    n = std::min(n, l.restante);
    l.posicion += n;
    l.restante -= n;
  }

 private:
  // Closes the file now; nothing can be reading it, since the phase is `libre`.
  void terminar() {
    terminado_ = true;
    lectura_->fd.reset();
    lectura_->buffer.reset();
    lectura_->capacidad = 0;
  }

  std::shared_ptr<Lectura> lectura_;
  Piscina* piscina_;
  bool terminado_ = false;
};

}  // namespace

void DevolverTrozo::operator()(uint8_t* b) const noexcept { Devolver{capacidad}(b); }

TrozoReusable trozo_reusable(std::size_t capacidad) {
  return TrozoReusable(buffer_de(capacidad).release(), DevolverTrozo{capacidad});
}

// An empty buffer is no chunk at all: the empty body, which allocates nothing.
Cuerpo lleno(base::Bytes bytes) {
  if (bytes.empty()) return vacio();
  return hacer<Lleno<base::Bytes>>(std::move(bytes));
}

Cuerpo lleno(std::shared_ptr<const base::Bytes> bytes) {
  if (!bytes || bytes->empty()) return vacio();
  return hacer<Lleno<std::shared_ptr<const base::Bytes>>>(std::move(bytes));
}

Cuerpo lleno(std::string texto) {
  if (texto.empty()) return vacio();
  return hacer<Lleno<std::string>>(std::move(texto));
}

Cuerpo texto(std::string_view texto) {
  if (texto.empty()) return vacio();
  const base::VistaBytes v = base::vista(texto);
  return hacer<Lleno<base::Bytes>>(base::Bytes(v.begin(), v.end()));
}

Cuerpo vacio() { return Cuerpo(); }

Cuerpo parte(std::shared_ptr<const base::Bytes> bytes, uint64_t desde, uint64_t cuenta) {
  if (!bytes || desde >= bytes->size() || cuenta == 0) return vacio();
  return hacer<Lleno<std::shared_ptr<const base::Bytes>>>(std::move(bytes), desde, cuenta);
}

base::Resultado<Cuerpo, std::error_code> archivo(base::Descriptor archivo, uint64_t inicio, uint64_t cuenta,
                                                 Piscina* piscina) {
  return archivo_en(std::make_shared<const base::Descriptor>(std::move(archivo)), inicio, cuenta, piscina, true);
}

base::Resultado<Cuerpo, std::error_code> archivo(std::shared_ptr<const base::Descriptor> archivo, uint64_t inicio,
                                                 uint64_t cuenta, Piscina* piscina) {
  return archivo_en(std::move(archivo), inicio, cuenta, piscina, true);
}

base::Resultado<Cuerpo, std::error_code> archivo_en(std::shared_ptr<const base::Descriptor> archivo, uint64_t inicio,
                                                    uint64_t cuenta, Piscina* piscina, bool cache_primero,
                                                    std::optional<Oferta> oferta) {
  // Positioned reads need no seek, but the seek still tells a file that cannot be positioned
  // (a pipe, an offset past what off_t holds) before any status line goes out.
  if (inicio != 0 && ::lseek(archivo->get(), static_cast<off_t>(inicio), SEEK_SET) < 0)
    return base::fallo(std::error_code(errno, std::generic_category()));
  if (inicio != 0) oferta.reset();
  return hacer<Archivo>(std::make_shared<Lectura>(std::move(archivo), inicio, cuenta, cache_primero, oferta), piscina);
}

}  // namespace keldo_red::cuerpo
