#include "pelmo_cli/sitio.hpp"

#include "lokia_localize/localize.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo {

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
  if (const std::size_t errores = mostrar(defectos))
    return base::fallo(lokia_localize::t_n("pelmo-cli-errors", "n", static_cast<long long>(errores)));
  return std::move(leido->proyecto);
}

}  // namespace pelmo
