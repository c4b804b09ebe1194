#include "leer.hpp"

#include <cstring>

#include "base/archivo.hpp"

namespace keldo {

base::Resultado<std::string, std::string> leer_entero(const std::filesystem::path& ruta) {
  auto bytes = base::leer_archivo(ruta);
  if (!bytes) return base::fallo(ruta.string() + ": " + std::strerror(bytes.error().codigo));
  return std::string(base::como_texto(*bytes));
}

}  // namespace keldo
