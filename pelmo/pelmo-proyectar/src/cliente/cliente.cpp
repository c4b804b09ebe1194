/*
 * Hands out the embedded stylesheets and scripts by file name, and turns a table of key and
 * message id rows into JSON that can sit inside a script element. Each accessor searches the
 * embedded list again.
 */
#include "pelmo_proyectar/cliente.hpp"

#include "cliente/incorporados.hpp"
#include "base/json_script.hpp"
#include "cliente/json.hpp"
#include "lokia_localize/localize.hpp"

namespace pelmo_proyectar::cliente {

namespace {
// Every name is embedded by cliente.cmake; a missing one is a build mistake, seen at once.
std::string_view archivo(std::string_view nombre) {
  for (const Incorporado& i : incorporados())
    if (i.nombre == nombre) return i.texto;
  // An unknown name gives an empty view, not an error.
  return {};
}
}  // namespace

std::string_view bloques_css() { return archivo("pelmo-bloques.css"); }
std::string_view tema_css() { return archivo("pelmo-tema.css"); }
std::string_view forms_js() { return archivo("pelmo-forms.js"); }
std::string_view tienda_js() { return archivo("pelmo-tienda.js"); }
std::string_view cuentas_js() { return archivo("pelmo-cuentas.js"); }
std::string_view boletin_js() { return archivo("pelmo-boletin.js"); }

std::string textos(std::string_view idioma, std::span<const Texto> filas) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& f : filas) o[std::string(f.clave)] = lokia_localize::t_en(idioma, f.mensaje);
  // Serialised first and adapted afterwards, because json_en_script works on finished text.
  return base::json_en_script(compacto(o));
}

}  // namespace pelmo_proyectar::cliente
