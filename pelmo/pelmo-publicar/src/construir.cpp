#include "pelmo_publicar/construir.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/paralelo.hpp"
#include "base/utf8.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_publicar/imagenes.hpp"
#include "pelmo_publicar/sentido.hpp"

namespace pelmo_publicar {

namespace {

using pelmo_core::Defecto;

// Each defect's line, made on all threads: a site can have thousands. One fixed locale: the
// lines only tell defects apart.
std::vector<std::string> renglones(const std::vector<Defecto>& defectos) {
  std::vector<std::string> v(defectos.size());
  base::en_paralelo(defectos.size(), 0, [&](std::size_t i) { v[i] = defectos[i].renglon("en-US"); });
  return v;
}

bool hay_errores(const std::vector<Defecto>& defectos) {
  return std::any_of(defectos.begin(), defectos.end(), [](const Defecto& d) { return d.es_error(); });
}

NoConstruido no(NoConstruido::Por por, std::vector<Defecto> defectos) { return {por, std::move(defectos)}; }

}  // namespace

std::vector<Defecto> sin_los_de_validar(std::vector<Defecto> defectos, const std::vector<Defecto>& validados) {
  std::unordered_map<std::string, std::size_t> vistos;
  for (std::string& l : renglones(validados)) ++vistos[std::move(l)];
  const std::vector<std::string> lineas = renglones(defectos);
  std::vector<Defecto> quedan;
  for (std::size_t i = 0; i < defectos.size(); ++i) {
    const auto it = vistos.find(lineas[i]);
    if (it != vistos.end() && it->second > 0) {
      --it->second;
      continue;
    }
    quedan.push_back(std::move(defectos[i]));
  }
  return quedan;
}

base::Resultado<Construido, NoConstruido> construir(const std::filesystem::path& carpeta, OpcionesConstruir opciones) {
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) return base::fallo(no(NoConstruido::Por::Ilegible, std::move(leido).error()));
  const pelmo_core::carpeta::Proyecto& proyecto = leido->proyecto;
  std::vector<Defecto> defectos = std::move(leido->defectos);
  const std::vector<Defecto> validados = pelmo_core::validar::validar(proyecto);
  defectos.insert(defectos.end(), validados.begin(), validados.end());
  if (hay_errores(defectos)) return base::fallo(no(NoConstruido::Por::Errores, std::move(defectos)));

  Construido hecho;
  if (proyecto.sitio.estatico()) {
    const std::filesystem::path raiz = proyecto.sitio.raiz_estatica(carpeta);
    for (Defecto& d : pelmo_espejo::lint(raiz)) defectos.push_back(std::move(d));
    auto salida = pelmo_espejo::salida(raiz, carpeta / "media", proyecto.sitio.base());
    if (!salida) {
      defectos.push_back(Defecto{.ruta = {}, .texto_es = std::move(salida).error()});
      return base::fallo(no(NoConstruido::Por::Disco, std::move(defectos)));
    }
    hecho.salida = *std::move(salida);
  } else {
    auto salida = pelmo_proyectar::proyectar(proyecto, {.borradores = opciones.borradores});
    if (!salida) {
      for (Defecto& d : sin_los_de_validar(std::move(salida).error(), validados)) defectos.push_back(std::move(d));
      return base::fallo(no(NoConstruido::Por::Errores, std::move(defectos)));
    }
    for (Defecto& d : sin_los_de_validar(std::move(salida->defectos), validados)) defectos.push_back(std::move(d));
    salida->defectos.clear();
    hecho.salida = *std::move(salida);
    if (proyecto.sitio.responsive_images) {
      const auto resumen =
          imagenes::responsivas_de(hecho.salida, carpeta / ".pelmo" / "variantes", {proyecto.sitio.url});
      for (const std::string& ruta : resumen.enormes)
        defectos.push_back(Defecto::aviso(ruta, std::nullopt, pelmo_core::Mensaje("pelmo-def-image-too-large")));
    }
    if (proyecto.sitio.semantic_search) {
      const std::string socket = sentido::socket_del_daemon();
      auto r = sentido::indexar_con_daemon(hecho.salida, socket, carpeta / ".pelmo" / "sentido");
      if (!r)
        defectos.push_back(Defecto::aviso("pelmo.toml", "semantic_search",
                                          pelmo_core::Mensaje("pelmo-def-no-semantic-index")
                                              .con("socket", base::utf8_reparado(socket))
                                              .con("error", r.error())));
    }
  }
  hecho.defectos = std::move(defectos);
  return hecho;
}

}  // namespace pelmo_publicar
