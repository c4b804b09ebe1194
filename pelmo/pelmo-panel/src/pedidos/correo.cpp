#include "lokia_localize/localize.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_panel/respuesta.hpp"

namespace pelmo_panel::pedidos {

namespace {

void reemplazar(std::string& t, std::string_view que, std::string_view por) {
  for (std::size_t i = t.find(que); i != std::string::npos; i = t.find(que, i + por.size())) t.replace(i, que.size(), por);
}

bool solo_marca(std::string_view linea) {
  constexpr std::string_view kBlancos = " \t\n\v\f\r";
  const auto a = linea.find_first_not_of(kBlancos);
  if (a == std::string_view::npos) return false;
  return linea.substr(a, linea.find_last_not_of(kBlancos) + 1 - a) == "%tracking%";
}

}  // namespace

std::pair<std::string, std::string> correo_enviado(std::string_view idioma, const nlohmann::json& orden,
                                                   std::string_view seguimiento) {
  std::string linea_seguimiento;
  if (!seguimiento.empty()) {
    linea_seguimiento = lokia_localize::t_en(idioma, "pelmo-order-shipped-mail-tracking");
    reemplazar(linea_seguimiento, "%tracking%", seguimiento);
  }
  std::string nombre;
  if (const auto it = orden.is_object() ? orden.find("nombre") : orden.end(); it != orden.end()) nombre = texto(&*it);
  const auto rellenar = [&](std::string_view id) {
    const std::string plantilla = lokia_localize::t_en(idioma, id);
    std::string t;
    bool primera = true;
    for (std::size_t i = 0; i <= plantilla.size();) {
      const auto fin = std::min(plantilla.find('\n', i), plantilla.size());
      std::string_view linea(plantilla.data() + i, fin - i);
      if (linea.ends_with('\r')) linea.remove_suffix(1);
      i = fin + 1;
      if (linea_seguimiento.empty() && solo_marca(linea)) continue;
      if (!primera) t += '\n';
      primera = false;
      t += linea;
    }
    reemplazar(t, "%order%", numero_de(orden));
    reemplazar(t, "%name%", nombre);
    reemplazar(t, "%lines%", lineas_de(orden));
    reemplazar(t, "%tracking%", linea_seguimiento);
    return t;
  };
  return {rellenar("pelmo-order-shipped-mail-subject"), rellenar("pelmo-order-shipped-mail-body")};
}

}  // namespace pelmo_panel::pedidos
