#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

Respuesta cambiar_idioma(Panel& panel, const Pedido& p) {
  const auto back = p.consulta.find("back");
  bool valida = back != p.consulta.end() && back->second.starts_with('/') && !back->second.starts_with("//") &&
                back->second.find('\\') == std::string::npos;
  // A browser drops tabs and line breaks from an address: "/\t/x" would be read as "//x", a
  // link to another site. No control character passes.
  if (valida)
    for (const char c : back->second) valida = valida && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  Respuesta r = ir(valida ? back->second : "/_/");
  if (const auto to = p.consulta.find("to");
      to != p.consulta.end() && (to->second == "es" || to->second == "en" || to->second == "qu"))
    panel.poner_cookie(r, panel.nombre_cookie("-lang"), to->second, 34560000);
  return r;
}

}  // namespace pelmo_panel
