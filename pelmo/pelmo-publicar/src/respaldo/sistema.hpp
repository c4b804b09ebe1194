// System-call helpers the backup's writer, reader and restore share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/blake3.hpp"
#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "pelmo_publicar/respaldo.hpp"

namespace pelmo_publicar::respaldo {

// The operating system's text for an errno value.
std::string error_sistema(int codigo);

std::string hex_de(const base::blake3::Digest& d);

// Writes all of `datos`, retrying short writes; false (errno set) on failure.
inline bool escribir_todo_bytes(int fd, base::VistaBytes datos) {
  return base::escribir_todo(fd, base::como_texto(datos));
}

// The whole file, following links; the errno of the failure otherwise.
inline base::Resultado<base::Bytes, int> leer_archivo(const Ruta& ruta) {
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(errno);
  struct stat st {};
  // One byte beyond the known size, so the end shows up without a further allocation.
  std::size_t inicial = 65536;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) inicial = static_cast<std::size_t>(st.st_size) + 1;
  base::Bytes datos(inicial);
  std::size_t usado = 0;
  for (;;) {
    if (usado == datos.size()) datos.resize(datos.size() * 2);
    const ssize_t n = ::read(fd.get(), datos.data() + usado, datos.size() - usado);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(errno);
    if (n == 0) break;
    usado += static_cast<std::size_t>(n);
  }
  datos.resize(usado);
  return datos;
}

}  // namespace pelmo_publicar::respaldo
