// Positioned reads that fill the whole buffer, for shared handles (no file cursor moves).
#pragma once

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

}  // namespace dorsk_store::paquetes
