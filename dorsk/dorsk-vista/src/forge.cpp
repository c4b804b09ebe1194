/*
 * Lists a repository's proposals as rows ready to show. It opens the repository, loads the
 * petnames and reads the stored proposals, and a failure in any of these ends the call with that
 * error; a proposal that does not verify is merely left out.
 */
#include "dorsk_vista/forge.hpp"

#include <algorithm>

namespace dorsk_vista::forge {

base::Res<std::vector<PropuestaRow>> propuestas(const std::filesystem::path& dir, bool todas) {
  auto repo = base::abrir(dir);
  if (!repo) return ::base::fallo(repo.error());
  auto nombres = repo->petnames.load();
  if (!nombres) return ::base::fallo(VistaError(nombres.error()));
  auto todas_las = repo->propuestas.all();
  if (!todas_las) return ::base::fallo(VistaError(todas_las.error()));
  std::vector<PropuestaRow> filas;
  for (auto& [p, estado] : *todas_las) {
    // Without todas, a proposal passes just while estado holds its first alternative.
    if (!todas && estado.index() != 0) continue;
    // Proposals come from outside: one whose signature does not verify is nobody's.
    if (!p.verificar()) continue;
    const auto nombre = nombres->nombre_de(p.contenido.autor);
    filas.push_back(PropuestaRow{p.id(), p.contenido.titulo, p.contenido.frase, p.contenido.autor,
                                 nombre ? std::optional<std::string>(*nombre) : std::nullopt, p.contenido.commit, estado});
  }
  // Groups follow the order of estado's alternatives; equal titles keep the order the store gave.
  std::stable_sort(filas.begin(), filas.end(), [](const PropuestaRow& a, const PropuestaRow& b) {
    if (a.estado.index() != b.estado.index()) return a.estado.index() < b.estado.index();
    return a.titulo < b.titulo;  // byte order: std::string compares as unsigned char
  });
  return filas;
}

}  // namespace dorsk_vista::forge
