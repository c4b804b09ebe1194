/*
 * Reads whole files as strings by passing the result of a `base` reader through one shared
 * converter.
 */
#include "leer.hpp"

#include <cstring>

#include "base/archivo.hpp"

namespace keldo {

namespace {

// Takes the read's result, good or bad, so both readers word their errors alike: the path, then
// the system's text for the error number.
base::Resultado<std::string, std::string> como_texto(const std::filesystem::path& ruta,
                                                    base::Resultado<base::Bytes, base::ErrorSistema> bytes) {
  if (!bytes) return base::fallo(ruta.string() + ": " + std::strerror(bytes.error().codigo));
  return std::string(base::como_texto(*bytes));
}

}  // namespace

base::Resultado<std::string, std::string> leer_entero(const std::filesystem::path& ruta) {
  return como_texto(ruta, base::leer_archivo(ruta));
}

base::Resultado<std::string, std::string> leer_regular(const std::filesystem::path& ruta, std::size_t tope) {
  return como_texto(ruta, base::leer_archivo_regular(ruta, tope));
}

}  // namespace keldo
