// Reading a mirror file whole, for the design tools that pass over what they cannot read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/archivo.hpp"
#include "base/utf8.hpp"

namespace pelmo_espejo {

inline std::optional<std::string> leer_bytes(const std::filesystem::path& ruta) {
  auto b = base::leer_archivo(ruta);
  if (!b) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

// None when unreadable or not UTF-8.
inline std::optional<std::string> leer_utf8(const std::filesystem::path& ruta) {
  auto t = leer_bytes(ruta);
  if (!t || !base::utf8_valido(*t)) return std::nullopt;
  return t;
}

}  // namespace pelmo_espejo
