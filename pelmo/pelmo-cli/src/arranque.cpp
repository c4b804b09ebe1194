#include "pelmo_cli/arranque.hpp"

#include "lokia_localize/localize.hpp"
#include "pelmo_cli/ayuda.hpp"
#include "pelmo_cli/cli.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/correr.hpp"
#include "pelmo_cli/linea.hpp"

namespace pelmo {

// Localizing only relabels the tree, so the English definition parses every command line
// the same way; the catalog is set up only once something localized is about to be shown,
// which keeps `--version` free of it.
Final principal(const std::vector<std::string>& argv) {
  const foreign_cli::Comando definida = definicion();
  auto m = foreign_cli::analizar(definida, argv);
  if (!m && m.error().tipo == foreign_cli::TipoError::VersionPedida) return {0, m.error().texto, {}};

  lokia_localize::init();
  const std::string locale = lokia_localize::current_locale();
  if (!m) {
    const foreign_cli::ErrorUso& e = m.error();
    switch (e.tipo) {
      case foreign_cli::TipoError::AyudaPedida:
      case foreign_cli::TipoError::AyudaPorFaltaSubcomando: {
        std::vector<std::string> ruta;
        auto localizada = foreign_cli::analizar(ayuda::en(definida, ruta, locale), argv);
        const std::string texto = localizada ? std::string() : localizada.error().texto;
        if (e.tipo == foreign_cli::TipoError::AyudaPedida) return {0, texto, {}};
        return {2, {}, texto};
      }
      default: return {2, {}, linea::decir(e, locale)};
    }
  }
  Final f;
  {
    consola::Captura captura(f.salida, f.error);
    auto r = correr(desde(*m));
    if (!r) {
      f.estado = 1;
      consola::error("pelmo: " + r.error() + "\n");
    }
  }
  return f;
}

}  // namespace pelmo
