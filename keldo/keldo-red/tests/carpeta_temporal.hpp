// A fresh folder under the system's temporary directory, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "keldo-red-XXXXXX").string();
    ruta_ = ::mkdtemp(plantilla.data());
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  const std::filesystem::path& ruta() const { return ruta_; }

  std::filesystem::path escribir(const std::string& nombre, std::string_view contenido) const {
    const auto p = ruta_ / nombre;
    std::ofstream(p, std::ios::binary).write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
    return p;
  }

 private:
  std::filesystem::path ruta_;
};

inline std::string leer_todo(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
