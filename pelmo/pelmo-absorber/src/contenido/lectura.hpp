// Lenient reading of the REST interfaces' JSON: a value counts only when it has the expected
// type; anything else is absent, never an error.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelmo_absorber::contenido {

inline const nlohmann::json* miembro(const nlohmann::json& j, std::string_view nombre) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(nombre);
  return it == j.end() ? nullptr : &*it;
}

// A JSON integer that fits a signed 64-bit number.
inline std::optional<std::int64_t> entero(const nlohmann::json* j) {
  if (!j) return std::nullopt;
  if (j->is_number_unsigned()) {
    const auto u = j->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (j->is_number_integer()) return j->get<std::int64_t>();
  return std::nullopt;
}

inline std::optional<std::string> texto_de(const nlohmann::json* j) {
  if (!j || !j->is_string()) return std::nullopt;
  return j->get<std::string>();
}

// WordPress's rendered texts: `{"rendered": ...}` or the text itself.
inline std::optional<std::string> presentado(const nlohmann::json& item, std::string_view nombre) {
  const nlohmann::json* j = miembro(item, nombre);
  if (const nlohmann::json* r = j ? miembro(*j, "rendered") : nullptr) return texto_de(r);
  return texto_de(j);
}

}  // namespace pelmo_absorber::contenido
