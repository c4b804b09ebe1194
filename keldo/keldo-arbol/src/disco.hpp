// The few file-system calls the store and the packer make, with errors as `ErrorSistema`.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/archivo.hpp"
#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "keldo_arbol/almacen.hpp"

namespace keldo_arbol::disco {

using ErrorIO = ::base::ErrorSistema;

::base::Resultado<::base::Bytes, ErrorIO> leer_archivo(const std::filesystem::path& ruta);

// A file's BLAKE3-256 and size, read in pieces.
struct Resumen {
  std::array<std::uint8_t, 32> hash{};
  std::uint64_t tamano = 0;
};
::base::Resultado<Resumen, ErrorIO> resumir_archivo(const std::filesystem::path& ruta);

// Creates `ruta` and its missing parents with mode 0750; an existing folder is fine.
::base::Resultado<void, ErrorIO> crear_carpetas(const std::filesystem::path& ruta);

// The names in a folder, without "." and "..", in listing order.
::base::Resultado<std::vector<std::string>, ErrorIO> listar(const std::filesystem::path& carpeta);

bool es_archivo(const std::filesystem::path& ruta);  // a regular file, links followed

inline almacen::Sello sello_de(const struct ::stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// An exclusive lock across processes and threads on one folder, released when dropped.
// Each holder opens its own descriptor, so threads of one process exclude each other too.
class Cerrojo {
 public:
  static ::base::Resultado<Cerrojo, ErrorIO> tomar(const std::filesystem::path& carpeta);

 private:
  explicit Cerrojo(::base::Descriptor fd) : fd_(std::move(fd)) {}
  ::base::Descriptor fd_;
};

}  // namespace keldo_arbol::disco
