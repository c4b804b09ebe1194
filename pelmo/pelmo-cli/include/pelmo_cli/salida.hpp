// Writing a finished site into an output folder, in place: files of earlier builds that this
// output lacks stay. Every file lands beneath the folder: public paths are taken apart by
// "/", a ".." is refused, and no link below the folder is ever followed (each step is
// opened relative to its parent with O_NOFOLLOW), so content cannot write elsewhere.
#pragma once

#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace pelmo {

// The output folder, created when missing and held open while files are written into it.
class Destino {
 public:
  static base::Resultado<Destino, std::string> abrir(const std::filesystem::path& carpeta);

  // Writes one file at its public path ("/a/b.html", leading "/" stripped), creating its
  // folders and creating or truncating the file.
  base::Resultado<void, std::string> escribir(std::string_view ruta_publica, std::string_view bytes);

 private:
  Destino(std::filesystem::path carpeta, base::Descriptor fd) : carpeta_(std::move(carpeta)), fd_(std::move(fd)) {}
  std::filesystem::path carpeta_;
  base::Descriptor fd_;
};

// Writes every (public path, bytes) of `archivos` in order; the first failure stops, and
// what was written stays. Any list of pairs of a text and a contiguous byte sequence.
template <class Archivos>
base::Resultado<void, std::string> escribir_salida(const Archivos& archivos, const std::filesystem::path& carpeta) {
  auto destino = Destino::abrir(carpeta);
  if (!destino) return base::fallo(std::move(destino).error());
  for (const auto& [ruta, bytes] : archivos) {
    const std::string_view texto(reinterpret_cast<const char*>(std::data(bytes)), std::size(bytes));
    if (auto r = destino->escribir(ruta, texto); !r) return r;
  }
  return {};
}

}  // namespace pelmo
