// Response bodies: every response the server sends, whatever made it, carries one `Cuerpo`, a
// boxed, single-owner stream of frames (data chunks or trailers) whose error is a
// std::error_code. Wrappers (counting, request-body guards, upstream bodies, compressed bodies)
// are themselves sources holding the `Cuerpo` they wrap, so they compose without knowing each
// other. Request bodies take the same shape, so a guard over a request body is one more
// wrapper.
//
// The stream is pulled, not pushed. The sender calls `sondear`; a source that cannot answer
// yet returns `pendiente` and later calls the `Despertador` it was given, from any thread,
// after which the sender polls again. This keeps Asio out of this header, costs no allocation
// per frame, and maps directly onto nghttp2's deferred data and onto a coroutine loop.
//
// The contract, for sources and senders alike:
// - A data view is valid until the next `sondear` or the body's drop; the sender copies or
//   sends it before asking again (so a file body can reuse one buffer).
// - After `fin` or `fallo`, every further poll answers `fin`. An error is yielded once.
// - A `Despertador` may be woken more than once, spuriously, or after the body moved on; it
//   must only schedule a new poll, never poll from inside `despertar`. It stays valid until it
//   is woken or the body is dropped, whichever comes first.
// - A body is polled by one thread at a time; it may be moved to another thread between polls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace keldo_red {
class Piscina;
}

namespace keldo_red::cuerpo {

// Trailer fields, in the order they arrived.
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// Told when a body that answered `pendiente` can move on (see the contract above).
class Despertador {
 public:
  virtual void despertar() noexcept = 0;

 protected:
  ~Despertador() = default;
};

// The answer to one poll.
struct Paso {
  enum class Clase : uint8_t { pendiente, datos, cola, fin, fallo };

  Clase clase = Clase::fin;
  base::VistaBytes datos;  // `datos`: never empty; valid until the next poll
  Cabeceras cola;          // `cola`: the trailers
  std::error_code error;   // `fallo`

  static Paso pendiente() { return {Clase::pendiente, {}, {}, {}}; }
  static Paso de_datos(base::VistaBytes d) { return {Clase::datos, d, {}, {}}; }
  static Paso de_cola(Cabeceras c) { return {Clase::cola, {}, std::move(c), {}}; }
  static Paso fin() { return {}; }
  static Paso de_fallo(std::error_code e) { return {Clase::fallo, {}, {}, e}; }
};

// What a body knows of its length before it is read.
struct Medida {
  uint64_t minimo = 0;
  std::optional<uint64_t> exacto;
  bool operator==(const Medida&) const = default;
};

// The next bytes of a file body as a range of its open file, for a sender that can send them
// without copying them through user space. The descriptor is the body's and stays valid until
// the body is next polled or dropped.
struct TramoArchivo {
  int fd;
  uint64_t desde;
  uint64_t cuenta;
  // The same open file as the body shares it with whoever else holds it (valid as `fd` is), for
  // a sender that keeps something of its own per open file; none when the body cannot tell.
  const std::shared_ptr<const base::Descriptor>* compartido = nullptr;
};

// One kind of body. Implement it to make a new body or a wrapper (see `Envoltorio`).
class Fuente {
 public:
  virtual ~Fuente() = default;
  virtual Paso sondear(Despertador& despertador) = 0;
  // True once nothing more can come; a sender may then end the stream without polling.
  virtual bool terminado() const = 0;
  virtual Medida medida() const = 0;
  // A file body's next bytes as a range of its file, none for other bodies (and for wrappers
  // that change bytes). A sender may send some of them itself, instead of polling, and report
  // how many with `tomado`; the body then goes on after them.
  virtual std::optional<TramoArchivo> tramo_archivo() { return std::nullopt; }
  virtual void tomado(uint64_t) {}
  // The sender has written the last chunk out and reads it no more: the body may reuse its
  // buffer before the next poll. Wrappers that hand out the wrapped body's bytes unchanged
  // pass it on; the default ignores it.
  virtual void soltado() {}
};

// The boxed body. A default-made `Cuerpo` is the empty body and allocates nothing.
class Cuerpo {
 public:
  Cuerpo() = default;
  explicit Cuerpo(std::unique_ptr<Fuente> fuente) : fuente_(std::move(fuente)) {}

  Paso sondear(Despertador& despertador) { return fuente_ ? fuente_->sondear(despertador) : Paso::fin(); }
  bool terminado() const { return !fuente_ || fuente_->terminado(); }
  Medida medida() const { return fuente_ ? fuente_->medida() : Medida{0, 0}; }
  std::optional<TramoArchivo> tramo_archivo() { return fuente_ ? fuente_->tramo_archivo() : std::nullopt; }
  void tomado(uint64_t n) {
    if (fuente_) fuente_->tomado(n);
  }
  void soltado() {
    if (fuente_) fuente_->soltado();
  }

 private:
  std::unique_ptr<Fuente> fuente_;
};

template <class F, class... Args>
Cuerpo hacer(Args&&... args) {
  return Cuerpo(std::make_unique<F>(std::forward<Args>(args)...));
}

// Base of wrappers: forwards everything to the wrapped body; override what the wrapper changes.
class Envoltorio : public Fuente {
 public:
  explicit Envoltorio(Cuerpo dentro) : dentro_(std::move(dentro)) {}
  Paso sondear(Despertador& despertador) override { return dentro_.sondear(despertador); }
  bool terminado() const override { return dentro_.terminado(); }
  Medida medida() const override { return dentro_.medida(); }

 protected:
  Cuerpo dentro_;
};

// Exactly these bytes as one chunk (no chunk at all when empty); the exact size is known.
// The buffer is moved in, never copied, and released once its chunk has been yielded.
Cuerpo lleno(base::Bytes bytes);
Cuerpo lleno(std::shared_ptr<const base::Bytes> bytes);
Cuerpo lleno(std::string texto);

// A full body of a copy of `texto`.
Cuerpo texto(std::string_view texto);

// The empty body: finished before it is polled, exact size 0.
Cuerpo vacio();

// Chunks read from an open file, at most 65536 bytes each, one positioned read per chunk into
// one reused buffer, from `inicio` for at most `cuenta` bytes (fewer when the file is shorter).
// With a pool, what the page cache holds is read inside the poll and only a read that would
// wait for the disk runs on the pool, the poll answering `pendiente` meanwhile. Without a pool
// every read runs inside the poll (for callers already off the event loop). The pool must
// outlive the body.
// The body owns the file and closes it at its end, at its first error, or when dropped (after
// a read in flight returns). The size is not announced: the caller sets Content-Length.
// Fails only when the file cannot be positioned at `inicio`; the file is then closed.
base::Resultado<Cuerpo, std::error_code> archivo(base::Descriptor archivo, uint64_t inicio, uint64_t cuenta,
                                                 Piscina* piscina);
// The same on a descriptor shared with others (it is read by position only, so several bodies
// may read one open file at once); the body lets go of its share at its end.
base::Resultado<Cuerpo, std::error_code> archivo(std::shared_ptr<const base::Descriptor> archivo, uint64_t inicio,
                                                 uint64_t cuenta, Piscina* piscina);

inline constexpr std::size_t kTrozoArchivo = 65536;
// A frame's worth: the piece a proxied body receives at a time when its sender polls on its loop.
inline constexpr std::size_t kTrozoFrame = 16384;

// A buffer of `kTrozoArchivo` (or `kTrozoFrame`) bytes, left uninitialised, for bodies that read
// into buffers of their own: the thread that frees one keeps some of each size (1 MiB of each at
// most) for its next body, whose reads then fault in no fresh pages and land in cache.
struct DevolverTrozo {
  std::size_t capacidad = kTrozoArchivo;
  void operator()(uint8_t* b) const noexcept;
};
using TrozoReusable = std::unique_ptr<uint8_t[], DevolverTrozo>;
TrozoReusable trozo_reusable(std::size_t capacidad = kTrozoArchivo);

// A waker for a thread that reads a body synchronously (tools, tests, benchmarks): poll, and
// while the answer is pending, `esperar` sleeps until the body calls `despertar`.
class Espera final : public Despertador {
 public:
  void despertar() noexcept override {
    std::lock_guard l(m_);
    listo_ = true;
    cv_.notify_one();
  }
  void esperar() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return listo_; });
    listo_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool listo_ = false;
};

}  // namespace keldo_red::cuerpo
