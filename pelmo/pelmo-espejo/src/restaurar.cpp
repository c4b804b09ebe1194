// The restore of a mirror folder to a version.
#include "pelmo_espejo/restaurar.hpp"

#include <set>

#include "base/archivo.hpp"
#include "lectura.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "rutas.hpp"

namespace pelmo_espejo::restaurar {

namespace fs = std::filesystem;

// Brings a mirror folder back to the files of a given version: the version's routes are first
// turned into paths on disk, then the files that differ are written, and last the files the
// version lacks are removed. A route that does not map makes the restore fail before anything is
// written. A later failure returns at once, and what was already written or removed stays so.
std::optional<fs::path> en_disco(const fs::path& raiz, const std::optional<fs::path>& medios, std::string_view ruta) {
  std::vector<std::string_view> piezas;
  while (!ruta.empty()) {
    const std::size_t barra = ruta.find('/');
    const std::string_view pieza = ruta.substr(0, barra);
    ruta.remove_prefix(barra == std::string_view::npos ? ruta.size() : barra + 1);
    if (pieza.empty()) continue;
    if (pieza == "." || pieza == ".." || pieza == "pelmo.toml" || pieza.front() == '.' || pieza.front() == '_' ||
        pieza.find('\\') != std::string_view::npos)
      return std::nullopt;
    piezas.push_back(pieza);
  }
  if (piezas.empty()) return std::nullopt;
  fs::path p = raiz;
  std::size_t desde = 0;
  // With the media folder apart, /media/a/b.png becomes a/b.png inside medios. A bare /media has a
  // single piece and stays under the root.
  if (piezas.size() > 1 && piezas[0] == "media" && medios_aparte(raiz, medios)) {
    p = *medios;
    desde = 1;
  }
  for (std::size_t i = desde; i < piezas.size(); ++i) p /= piezas[i];
  return p;
}

base::Resultado<Restaurado, ErrorES> restaurar(const fs::path& raiz, const std::optional<fs::path>& medios,
                                               std::span<const ArchivoVersion> version, const AntesDeEscribir& antes) {
  // Taken before any write, so it tells what the folder held when the restore began.
  std::set<std::string> presentes;
  for (auto& [ruta, camino] : archivos(raiz, medios)) presentes.insert(std::move(ruta));

  struct Plan {
    const ArchivoVersion* archivo;
    fs::path camino;
  };
  // The folder each path must stay in: the media folder for its own files, else the root.
  // (A walked link's file comes under its real path.)
  const bool con_medios = medios_aparte(raiz, medios);
  std::error_code ec;
  const fs::path medios_reales = con_medios ? fs::weakly_canonical(*medios, ec) : fs::path();
  const auto carpeta_de = [&](const fs::path& camino) -> const fs::path& {
    return con_medios && (dentro_de(camino, *medios) || dentro_de(camino, medios_reales)) ? *medios : raiz;
  };
  std::vector<Plan> plan;
  for (const ArchivoVersion& a : version) {
    // salida generates this page when the folder has the form script but not its texts, so a
    // version built from it can list a file that was not on disk.
    if (a.first == "/pelmo-forms.json" && !presentes.contains(a.first)) continue;
    auto camino = en_disco(raiz, medios, a.first);
    if (!camino) return base::fallo(ErrorES{a.first + ": la ruta no cae adentro de la carpeta"});
    plan.push_back({&a, std::move(*camino)});
  }

  Restaurado r;
  std::set<std::string> queridos;
  for (const Plan& p : plan) {
    const auto& [ruta, bytes] = *p.archivo;
    queridos.insert(ruta);
    const fs::path& carpeta = carpeta_de(p.camino);
    const auto actual = leer_bytes(carpeta, p.camino);
    // Equal bytes are left alone and do not appear in escritos.
    if (actual && *actual == bytes) continue;
    // A file that cannot be read is simply written, with no copy.
    auto hecho =
        actual ? reescribir(carpeta, p.camino, ruta, *actual, bytes, antes) : escribir(carpeta, p.camino, bytes);
    if (!hecho) return base::fallo(std::move(hecho).error());
    r.escritos.push_back(ruta);
  }

  // Walked afresh after the writes. queridos holds the unchanged routes too, so they are not taken
  // for leftovers.
  for (const auto& [ruta, camino] : archivos(raiz, medios)) {
    if (queridos.contains(ruta)) continue;
    const fs::path& carpeta = carpeta_de(camino);
    const auto actual = base::leer_archivo_debajo(carpeta, camino, base::kTopeArchivoDeSitio);
    if (!actual) return base::fallo(ErrorES{base::mensaje(actual.error())});
    // The old bytes go to antes before quitar runs, so a failure there stops the restore with the
    // file still in place.
    if (antes) {
      if (auto a = antes(ruta, base::como_texto(*actual)); !a) return base::fallo(std::move(a).error());
    }
    if (auto q = quitar(carpeta, camino); !q) return base::fallo(std::move(q).error());
    r.quitados.push_back(ruta);
  }
  return r;
}

}  // namespace pelmo_espejo::restaurar
