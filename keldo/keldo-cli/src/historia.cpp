#include "historia.hpp"

#include "base/codificacion.hpp"

namespace keldo::control {

nlohmann::json historia_json(const keldo_arbol::almacen::Almacen& almacen, std::string_view arbol) {
  nlohmann::json lista = nlohmann::json::array();
  for (const keldo_arbol::almacen::Publicacion& p : almacen.historia(arbol)) {
    lista.push_back({{"created", p.manifiesto.tiempo},
                     {"entries", p.manifiesto.entradas.size()},
                     {"hash", p.hash.hex()},
                     {"key", base::hex(p.firmado.clave)},
                     {"note", p.manifiesto.nota}});
  }
  return lista;
}

}  // namespace keldo::control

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
  auto como_json = [&](const nlohmann::json& o, const char* nombre) -> std::string {
    const nlohmann::json* v = miembro(o, nombre);
    return v ? v->dump() : "null";
  };

  std::string salida;
  for (const nlohmann::json& p : historia) {
    std::string entradas = como_json(p, "entries");
    if (entradas.size() < 5) entradas.insert(0, 5 - entradas.size(), ' ');
    salida += texto(p, "hash").substr(0, 16) + "  " + como_json(p, "created") + "  " + entradas + " entradas  " +
              texto(p, "note") + "\n";
  }
  return salida;
}

}  // namespace keldo
