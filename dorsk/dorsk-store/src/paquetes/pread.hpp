// Positioned reads that fill the whole buffer, for shared handles (no file cursor moves).
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dorsk_store::paquetes {

// 0 when all `n` bytes were read; an errno on failure; -1 when the file ended first.
inline int leer_en(int fd, void* destino, std::size_t n, std::uint64_t desde) {
  auto* p = static_cast<std::uint8_t*>(destino);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(desde));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return -1;
    p += r;
    n -= static_cast<std::size_t>(r);
    desde += static_cast<std::uint64_t>(r);
  }
  return 0;
}

// Two buffers filled from consecutive bytes at `desde` in one call (a header and its payload);
// a short read is finished piece by piece. Same answers as `leer_en`.
inline int leer_en(int fd, void* a, std::size_t na, void* b, std::size_t nb, std::uint64_t desde) {
  iovec iov[2] = {{a, na}, {b, nb}};
  ssize_t r;
  do {
    r = ::preadv(fd, iov, 2, static_cast<off_t>(desde));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  const auto hecho = static_cast<std::size_t>(r);
  if (hecho < na) {
    if (const int e = leer_en(fd, static_cast<std::uint8_t*>(a) + hecho, na - hecho, desde + hecho); e != 0) return e;
    return leer_en(fd, b, nb, desde + na);
  }
  return leer_en(fd, static_cast<std::uint8_t*>(b) + (hecho - na), nb - (hecho - na), desde + hecho);
}

}  // namespace dorsk_store::paquetes
