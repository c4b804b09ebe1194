#include "pelmo_cli/sitio.hpp"

#include <algorithm>
#include <unordered_map>

#include "lokia_localize/localize.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo {

namespace {

std::string cuenta_de_errores(std::size_t errores) {
  return lokia_localize::t_n("pelmo-cli-errors", "n", static_cast<long long>(errores));
}

// The projection validates the site again and hands its warnings back among its own; each
// line that validation already printed is left out once, so nothing shows twice.
std::vector<pelmo_core::Defecto> sin_los_de_validar(std::vector<pelmo_core::Defecto> defectos,
                                                    const pelmo_core::carpeta::Proyecto& proyecto,
                                                    const std::string& locale) {
  std::unordered_map<std::string, std::size_t> vistos;
  for (const pelmo_core::Defecto& d : pelmo_core::validar::validar(proyecto)) ++vistos[d.renglon(locale)];
  std::erase_if(defectos, [&](const pelmo_core::Defecto& d) {
    const auto it = vistos.find(d.renglon(locale));
    if (it == vistos.end() || it->second == 0) return false;
    --it->second;
    return true;
  });
  return defectos;
}

}  // namespace

std::size_t mostrar(const std::vector<pelmo_core::Defecto>& defectos) {
  const std::string locale = lokia_localize::current_locale();
  std::string texto;
  std::size_t errores = 0;
  for (const pelmo_core::Defecto& d : defectos) {
    texto += "  " + d.renglon(locale) + "\n";
    if (d.es_error()) ++errores;
  }
  consola::error(texto);
  return errores;
}

base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_y_validar(const std::filesystem::path& carpeta) {
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) {
    mostrar(leido.error());
    return base::fallo(lokia_localize::t("pelmo-cli-unreadable"));
  }
  std::vector<pelmo_core::Defecto> defectos = std::move(leido->defectos);
  for (pelmo_core::Defecto& d : pelmo_core::validar::validar(leido->proyecto)) defectos.push_back(std::move(d));
  if (const std::size_t errores = mostrar(defectos)) return base::fallo(cuenta_de_errores(errores));
  return std::move(leido->proyecto);
}

base::Resultado<pelmo_proyectar::Salida, std::string> salida_de(const pelmo_core::carpeta::Proyecto& proyecto,
                                                                const std::filesystem::path& carpeta, bool borradores) {
  if (proyecto.sitio.estatico())
    return base::fallo(ta("pelmo-cli-mirror-build-unavailable", {{"dir", visible(carpeta)}}));
  const std::string locale = lokia_localize::current_locale();
  auto salida = pelmo_proyectar::proyectar(proyecto, {.borradores = borradores});
  if (!salida) {
    const auto errores = static_cast<std::size_t>(std::count_if(
        salida.error().begin(), salida.error().end(), [](const pelmo_core::Defecto& d) { return d.es_error(); }));
    mostrar(sin_los_de_validar(std::move(salida).error(), proyecto, locale));
    return base::fallo(cuenta_de_errores(errores));
  }
  mostrar(sin_los_de_validar(salida->defectos, proyecto, locale));
  // Responsive image variants and the meaning index come from the publishing subsystem,
  // which this build does not have: the pages go out as projected.
  return *std::move(salida);
}

}  // namespace pelmo
