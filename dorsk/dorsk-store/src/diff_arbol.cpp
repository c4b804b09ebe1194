/*
 * Names the kinds of tree change and joins path segments.
 */
#include "dorsk_store/diff_arbol.hpp"

namespace dorsk_store::diff_arbol {

std::string_view nombre(TipoCambio t) {
  switch (t) {
    case TipoCambio::Agregado: return "Agregado";
    case TipoCambio::Modificado: return "Modificado";
    case TipoCambio::Borrado: return "Borrado";
  }
  return {};
}

// An empty prefix adds no slash: "" and "a" give "a", while "src" and "a" give "src/a".
std::string ruta_de(std::string_view prefijo, std::string_view nombre) {
  if (prefijo.empty()) return std::string(nombre);
  std::string r(prefijo);
  r += '/';
  r += nombre;
  return r;
}

}  // namespace dorsk_store::diff_arbol
