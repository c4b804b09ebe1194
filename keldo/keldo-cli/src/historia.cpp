/*
 * Formats a JSON history list as text lines, reading members through small lambdas that tolerate
 * elements of the wrong type instead of throwing.
 */
#include "historia.hpp"

namespace keldo {

std::string lineas_historia(const nlohmann::json& historia) {
  if (!historia.is_array()) return {};
  auto miembro = [](const nlohmann::json& o, const char* nombre) -> const nlohmann::json* {
    if (!o.is_object()) return nullptr;
    auto it = o.find(nombre);
    return it == o.end() ? nullptr : &*it;
  };
  auto texto = [&](const nlohmann::json& o, const char* nombre) -> std::string {
    const nlohmann::json* v = miembro(o, nombre);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  // Prints the member as JSON whatever its type, so a string keeps its quotes and a missing member
  // gives null.
  auto como_json = [&](const nlohmann::json& o, const char* nombre) -> std::string {
    const nlohmann::json* v = miembro(o, nombre);
    return v ? v->dump() : "null";
  };

  std::string salida;
  for (const nlohmann::json& p : historia) {
    std::string entradas = como_json(p, "entries");
    // Pads on the left only: "42" gets three spaces, while five digits or more stay whole and push
    // the rest along.
    if (entradas.size() < 5) entradas.insert(0, 5 - entradas.size(), ' ');
    salida += texto(p, "hash").substr(0, 16) + "  " + como_json(p, "created") + "  " + entradas + " entradas  " +
              texto(p, "note") + "\n";
  }
  return salida;
}

}  // namespace keldo
