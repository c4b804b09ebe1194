// File bodies mapped into memory per thread, for a plain HTTP/1.1 connection to send with the
// head in one write. For bodies of some tens of KiB that costs less than a head then a sendfile:
// one system call instead of two, no 64 KiB splice rounds, and no short segment that TCP pacing
// or an ACK can push out alone between them.
//
// A mapping belongs to an open file that others hold open between requests (the held files of a
// root, the checked blobs of a store): it is made on the second body seen from the same open
// file, so a file opened for one request alone is never mapped, and let go once nobody else
// holds that file. The mapping is shared (MAP_SHARED) and so shows the file as it is now, like
// sendfile: a write in place is seen, and a file replaced by another is another open file. The
// kernel copies from it; a page past a truncated end fails that write (EFAULT), never a signal.
// At most `kMapasPorHilo` open files are remembered per thread, each mapped up to `kFinMaximo`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "keldo_red/cuerpo.hpp"

namespace keldo_red::mapas {

inline constexpr std::size_t kMapasPorHilo = 32;
// Past this end a sendfile costs less than the copy (measured on loopback: the copy wins at
// 256 KiB and loses at 1 MiB).
inline constexpr uint64_t kFinMaximo = 256 * 1024;

// The first `largo` bytes of a file, mapped read-only; unmapped with the last reference.
class Mapa {
 public:
  Mapa(const uint8_t* datos, std::size_t largo) : datos_(datos), largo_(largo) {}
  ~Mapa();
  Mapa(const Mapa&) = delete;
  Mapa& operator=(const Mapa&) = delete;
  const uint8_t* datos() const { return datos_; }
  std::size_t largo() const { return largo_; }

 private:
  const uint8_t* datos_;
  std::size_t largo_;
};

// The mapping that covers `cuenta` bytes of `tramo` from its start, when this thread keeps one
// for its open file (made now if due); none: send by sendfile. Hold the result until the write
// that uses it is done.
std::shared_ptr<const Mapa> de(const cuerpo::TramoArchivo& tramo, uint64_t cuenta);

// Open files remembered and mappings kept by the calling thread, for tests.
struct Uso {
  std::size_t archivos = 0;
  std::size_t mapas = 0;
};
Uso uso();

}  // namespace keldo_red::mapas
