// Where the crawler keeps the bodies it stored: one file, written at its end and read at any
// place, so that the memory of a crawl does not grow with the bytes of the site. The file has no
// name from the start (O_TMPFILE) or from right after it was made (mode 0600, unlinked at once),
// so nothing of it stays behind whatever ends the process. One deposit belongs to one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace pelmo_absorber {

class Deposito {
 public:
  // In the folder `carpeta` when given (so that the bytes wait on the file system that will
  // hold the copy, not in a temporary folder that may be memory), else, or when that file system
  // cannot hold a file without a name, below the system's temporary folder. The system's error
  // text when neither can be made.
  static base::Resultado<Deposito, std::string> crear(const std::optional<std::filesystem::path>& carpeta);

  // Where `bytes` begin in the file; none when they could not all be written (the file stays as
  // it was for what it held).
  std::optional<std::uint64_t> anadir(std::string_view bytes);
  // The `largo` bytes that begin at `desde`; the system's error text when they cannot be read.
  base::Resultado<std::string, std::string> leer(std::uint64_t desde, std::uint64_t largo) const;

 private:
  explicit Deposito(base::Descriptor fd) : fd_(std::move(fd)) {}
  base::Descriptor fd_;
  std::uint64_t fin_ = 0;
};

}  // namespace pelmo_absorber
