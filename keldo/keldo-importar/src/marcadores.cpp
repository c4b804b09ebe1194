/*
 * Looks for placeholders that would end up as literal text and adds a report for each one found;
 * the text itself is not changed.
 */
#include "comun.hpp"
#include "keldo_core/plantilla.hpp"

namespace keldo_importar {

void marcadores(std::vector<NoDicho>& sin_decir, std::size_t linea, std::string_view texto, bool plantilla) {
  auto decir_marcador = [&](std::string_view nombre) {
    sin_decir.push_back(NoDicho{linea, "marcador «{" + std::string(nombre) + "}» sin traducir"});
  };
  if (plantilla) {
    for (const std::string& nombre : keldo_core::plantilla::Plantilla::de(texto).desconocidos()) decir_marcador(nombre);
    return;
  }
  // The other server leaves an unclosed "{" and an empty "{}" as they are.
  for (std::size_t abre = texto.find('{'); abre != std::string_view::npos; abre = texto.find('{', abre + 1)) {
    // In `a{x}b{}c{y` only `x` is reported: the empty pair is skipped and the unclosed brace ends
    // the scan.
    const std::size_t cierra = texto.find('}', abre + 1);
    if (cierra == std::string_view::npos) return;
    if (cierra > abre + 1) decir_marcador(texto.substr(abre + 1, cierra - abre - 1));
    abre = cierra;
  }
}

}  // namespace keldo_importar
