#include "archivo_texto.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor.hpp"

namespace pelmo_core {

base::Resultado<std::string, std::error_code> leer_archivo(const std::filesystem::path& ruta) {
  auto error = [] { return base::fallo(std::error_code(errno, std::generic_category())); };
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error();
  std::string texto;
  texto.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096);
  std::size_t leidos = 0;
  while (true) {
    if (leidos == texto.size()) texto.resize(texto.size() * 2);
    ssize_t n = ::read(fd.get(), texto.data() + leidos, texto.size() - leidos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error();
    }
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  texto.resize(leidos);
  return texto;
}

}  // namespace pelmo_core
