// The one writer of the mirror's writing operations.
#include "pelmo_espejo/escritura.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/descriptor.hpp"

namespace pelmo_espejo {

namespace fs = std::filesystem;

fs::path temporal_de(const fs::path& archivo) {
  fs::path t = archivo;
  t.replace_extension("pelmo-tmp");
  return t;
}

ErrorES error_de_sistema(std::string_view operacion, const fs::path& ruta) {
  const int codigo = errno;
  return {std::string(operacion) + " " + ruta.string() + ": " + std::strerror(codigo)};
}

base::Resultado<void, ErrorES> escribir(const fs::path& archivo, std::string_view nuevo) {
  std::error_code ec;
  if (archivo.has_parent_path()) {
    fs::create_directories(archivo.parent_path(), ec);
    if (ec) return base::fallo(ErrorES{"create " + archivo.parent_path().string() + ": " + ec.message()});
  }
  struct stat st {};
  const bool existe = ::stat(archivo.c_str(), &st) == 0;
  const fs::path tmp = temporal_de(archivo);
  // Never through a link planted under the temporary name.
  base::Descriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valido()) return base::fallo(error_de_sistema("create", tmp));
  if (existe && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return base::fallo(error_de_sistema("chmod", tmp));
  if (!base::escribir_todo(fd.get(), nuevo)) return base::fallo(error_de_sistema("write", tmp));
  if (::fsync(fd.get()) != 0) return base::fallo(error_de_sistema("sync", tmp));
  if (::close(fd.soltar()) != 0) return base::fallo(error_de_sistema("close", tmp));
  if (::rename(tmp.c_str(), archivo.c_str()) != 0) return base::fallo(error_de_sistema("rename", archivo));
  return {};
}

base::Resultado<void, ErrorES> reescribir(const fs::path& archivo, std::string_view ruta,
                                          std::optional<std::string_view> actual, std::string_view nuevo,
                                          const AntesDeEscribir& antes) {
  if (actual && antes) {
    if (auto r = antes(ruta, *actual); !r) return base::fallo(std::move(r).error());
  }
  return escribir(archivo, nuevo);
}

}  // namespace pelmo_espejo
