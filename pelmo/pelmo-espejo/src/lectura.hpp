// Reading a mirror file whole, for the design tools that pass over what they cannot read: a
// regular file of bounded size only, so a file swapped for a FIFO or a device since the walk
// listed it is passed over instead of waited on or read without end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/archivo.hpp"
#include "base/utf8.hpp"

namespace pelmo_espejo {

inline std::optional<std::string> leer_bytes(const std::filesystem::path& ruta) {
  auto b = base::leer_archivo_regular(ruta, base::kTopeArchivoDeSitio);
  if (!b) return std::nullopt;
  return std::string(base::como_texto(*b));
}

// The same for `ruta` at or below `carpeta`, read without leaving it.
inline std::optional<std::string> leer_bytes(const std::filesystem::path& carpeta, const std::filesystem::path& ruta) {
  auto b = base::leer_archivo_debajo(carpeta, ruta, base::kTopeArchivoDeSitio);
  if (!b) return std::nullopt;
  return std::string(base::como_texto(*b));
}

// None when unreadable or not UTF-8.
inline std::optional<std::string> leer_utf8(const std::filesystem::path& ruta) {
  auto t = leer_bytes(ruta);
  if (!t || !base::utf8_valido(*t)) return std::nullopt;
  return t;
}

}  // namespace pelmo_espejo
