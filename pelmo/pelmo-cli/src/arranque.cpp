#include "pelmo_cli/arranque.hpp"

#include "lokia_localize/localize.hpp"
#include "pelmo_cli/ayuda.hpp"
#include "pelmo_cli/cli.hpp"
#include "pelmo_cli/correr.hpp"
#include "pelmo_cli/linea.hpp"

namespace pelmo {

Final principal(const std::vector<std::string>& argv) {
  lokia_localize::init();
  const std::string locale = lokia_localize::current_locale();
  std::vector<std::string> ruta;
  const foreign_cli::Comando definida = ayuda::en(definicion(), ruta, locale);

  auto m = foreign_cli::analizar(definida, argv);
  if (!m) {
    const foreign_cli::ErrorUso& e = m.error();
    switch (e.tipo) {
      case foreign_cli::TipoError::AyudaPedida:
      case foreign_cli::TipoError::VersionPedida: return {0, e.texto, {}};
      case foreign_cli::TipoError::AyudaPorFaltaSubcomando: return {2, {}, e.texto};
      default: return {2, {}, linea::decir(e, locale)};
    }
  }
  auto r = correr(desde(*m));
  if (!r) return {1, {}, "pelmo: " + r.error() + "\n"};
  return {};
}

}  // namespace pelmo
