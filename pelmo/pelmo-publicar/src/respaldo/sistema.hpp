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

}  // namespace pelmo_publicar::respaldo
