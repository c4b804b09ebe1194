// Test support shared by every component's tests: a fresh temporary folder that removes itself
// with everything in it, and whole-file reading and writing. Not for production code.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace base::prueba {

// Writes `contenido` to `ruta`, creating the folders above it.
inline void escribir(const std::filesystem::path& ruta, std::string_view contenido) {
  std::filesystem::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary).write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
}

inline std::string leer_todo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "prueba-XXXXXX").string();
    ruta_ = ::mkdtemp(plantilla.data());
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return ruta_ / p; }
  // Writes a file below the folder and returns its path.
  std::filesystem::path escribir(const std::filesystem::path& relativa, std::string_view contenido) const {
    auto p = ruta_ / relativa;
    prueba::escribir(p, contenido);
    return p;
  }

 private:
  std::filesystem::path ruta_;
};

}  // namespace base::prueba
