/*
 * Gives the text of one trace line: texto visits the variant with Mostrar, which holds the wording
 * for each kind of line. Indent tells the levels apart, two spaces for a route and four for an
 * action, and the tests pick out action lines by those four.
 */
#include "keldo_core/traza.hpp"

namespace keldo_core::traza {

namespace {

struct Mostrar {
  std::string operator()(const renglon::Sitio& r) const {
    if (r.indice) return "sitio #" + std::to_string(*r.indice) + " para " + r.host;
    return "ningún sitio para " + r.host + " → 421";
  }
  std::string operator()(const renglon::Rechazo& r) const {
    return "ruta " + r.ruta + " rechazada: " + r.razon + " → 400";
  }
  std::string operator()(const renglon::Ruta& r) const {
    const std::string cabeza = "  ruta #" + std::to_string(r.indice) + ": ";
    if (r.coincide) return cabeza + "coincide";
    // A route without a recorded reason leaves nothing after the dash.
    return cabeza + "no — " + r.razon.value_or("");
  }
  std::string operator()(const renglon::Accion& r) const {
    return "    " + std::to_string(r.n) + ". " + r.tipo + ": " + r.detalle;
  }
  std::string operator()(const renglon::SinRuta& r) const { return r.texto + " → 404"; }
  std::string operator()(const renglon::Nota& r) const { return r.texto; }
};

}  // namespace

std::string texto(const Renglon& r) { return std::visit(Mostrar{}, r); }

}  // namespace keldo_core::traza
