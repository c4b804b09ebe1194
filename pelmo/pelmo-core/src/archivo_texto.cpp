/*
 * Reads a file at or below the site folder whole into a string, and turns a failed read's number
 * into an `std::error_code` of the generic category.
 */
#include "archivo_texto.hpp"

#include "base/archivo.hpp"

namespace pelmo_core {

base::Resultado<std::string, std::error_code> leer_archivo(const std::filesystem::path& sitio,
                                                           const std::filesystem::path& ruta) {
  auto bytes = base::leer_archivo_debajo(sitio, ruta, base::kTopeArchivoDeSitio);
  if (!bytes) return base::fallo(std::error_code(bytes.error().codigo, std::generic_category()));
  return std::string(base::como_texto(*bytes));
}

}  // namespace pelmo_core
