#include "pelmo_panel/pedidos.hpp"

namespace pelmo_panel::pedidos {

base::Resultado<Estados, std::string> leer_estados(std::string_view json) {
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return base::fallo(std::string("not valid JSON"));
  if (!doc.is_object()) return base::fallo(std::string("not a JSON object"));
  Estados estados;
  for (const auto& [numero, lista] : doc.items()) {
    if (!lista.is_array()) return base::fallo("\"" + numero + "\": not an array");
    auto& cambios = estados[numero];
    for (const auto& c : lista) {
      const auto estado = c.is_object() ? c.find("estado") : c.end();
      const auto por = c.is_object() ? c.find("por") : c.end();
      const auto cuando = c.is_object() ? c.find("cuando") : c.end();
      if (estado == c.end() || !estado->is_string() || por == c.end() || !por->is_string() || cuando == c.end() ||
          !cuando->is_number_unsigned())
        return base::fallo("\"" + numero + "\": a change without estado, por or cuando");
      Cambio cambio{estado->get<std::string>(), por->get<std::string>(), cuando->get<std::uint64_t>(), {}, {}, {}};
      for (auto [miembro, campo] : {std::pair{"seguimiento", &cambio.seguimiento},
                                    std::pair{"correo_a", &cambio.correo_a},
                                    std::pair{"correo_error", &cambio.correo_error}})
        if (const auto it = c.find(miembro); it != c.end() && it->is_string()) *campo = it->get<std::string>();
      cambios.push_back(std::move(cambio));
    }
  }
  return estados;
}

std::string escribir_estados(const Estados& estados) {
  // Built by hand: the members keep this order, and the layout is the file's own.
  const auto cadena = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (estados.empty()) return "{}";
  std::string t = "{";
  bool primero = true;
  for (const auto& [numero, cambios] : estados) {
    t += primero ? "\n  " : ",\n  ";
    primero = false;
    t += cadena(numero) + ": [";
    if (cambios.empty()) {
      t += "]";
      continue;
    }
    for (std::size_t i = 0; i < cambios.size(); ++i) {
      const Cambio& c = cambios[i];
      t += i ? ",\n    {" : "\n    {";
      t += "\n      \"estado\": " + cadena(c.estado) + ",\n      \"por\": " + cadena(c.por) +
           ",\n      \"cuando\": " + std::to_string(c.cuando);
      if (!c.seguimiento.empty()) t += ",\n      \"seguimiento\": " + cadena(c.seguimiento);
      if (!c.correo_a.empty()) t += ",\n      \"correo_a\": " + cadena(c.correo_a);
      if (!c.correo_error.empty()) t += ",\n      \"correo_error\": " + cadena(c.correo_error);
      t += "\n    }";
    }
    t += "\n  ]";
  }
  return t + "\n}";
}

}  // namespace pelmo_panel::pedidos
