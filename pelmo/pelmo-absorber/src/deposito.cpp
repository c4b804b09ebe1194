/*
 * Stores byte strings one after another in a nameless file and reads them back by position.
 * `anadir` returns the offset that the caller must keep, together with the length, for `leer`.
 * Both pass explicit offsets to the system, so reading never disturbs where the next write goes.
 */
#include "deposito.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmo_absorber {

base::Resultado<Deposito, std::string> Deposito::crear(const std::optional<std::filesystem::path>& carpeta) {
  if (carpeta) {
    base::Descriptor fd(::open(carpeta->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valido()) return Deposito(std::move(fd));
  }
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return base::fallo(ec.message());
  // An unpredictable name made exclusively: nothing planted beforehand is written through.
  std::string nombre = (tmp / ("pelmo-absorber-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // `mkostemp` writes the chosen name into `nombre` itself, which is the name that must be
  // unlinked below.
  base::Descriptor fd(::mkostemp(nombre.data(), O_CLOEXEC));
  if (!fd.valido()) return base::fallo(nombre + ": " + std::strerror(errno));
  if (::unlink(nombre.c_str()) != 0) {
    // Saved first, because building the message may change `errno`.
    const int e = errno;
    return base::fallo(nombre + ": " + std::strerror(e));
  }
  return Deposito(std::move(fd));
}

// Loops because one call may write only part. With `fin_` at 100, 50 bytes written as 30 and 20
// return 100 and leave `fin_` at 150.
std::optional<std::uint64_t> Deposito::anadir(std::string_view bytes) {
  const std::uint64_t desde = fin_;
  for (std::uint64_t hecho = 0; hecho < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd_.get(), bytes.data() + hecho, bytes.size() - hecho, static_cast<off_t>(desde + hecho));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // what was written stays past `fin_`, to be written over
    hecho += static_cast<std::uint64_t>(n);
  }
  fin_ += bytes.size();
  return desde;
}

base::Resultado<std::string, std::string> Deposito::leer(std::uint64_t desde, std::uint64_t largo) const {
  std::string bytes(largo, '\0');  // one allocation of the known size
  for (std::uint64_t hecho = 0; hecho < largo;) {
    const ssize_t n = ::pread(fd_.get(), bytes.data() + hecho, largo - hecho, static_cast<off_t>(desde + hecho));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(std::string(std::strerror(errno)));
    // Zero means the end of the file, so without this return the loop would never finish.
    if (n == 0) return base::fallo(std::string("a stored body ends before its size"));
    hecho += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

}  // namespace pelmo_absorber
