// The state of one projection run and its three phases: preparation (templates, assets,
// media), the page plan (every page of every language and the site-wide outputs, as jobs),
// and the closing (members-only material and the result). Jobs are planned in order on one
// thread, rendered in parallel, and applied in their planned order, so the files and defects
// never depend on the number of threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foreign_feed/escribir.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_plantilla/juego.hpp"
#include "pelmo_proyectar/contexto.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_proyectar::corrida {

struct Contenido {
  std::string bytes;
  std::optional<Archivo> archivo;
};
using Archivos = std::map<std::string, Contenido, std::less<>>;

// One output of the plan: a page to render, or bytes or a defect known beforehand.
struct Trabajo {
  std::string ruta;  // file path
  bool miembros = false;
  std::string plantilla;  // empty: `bytes` (or `defecto`) is the outcome
  std::function<pelmo_plantilla::Valor()> raiz;
  std::string bytes;
  std::optional<pelmo_core::Defecto> defecto;
};

struct Corrida {
  Corrida(const pelmo_core::carpeta::Proyecto& p, const Opciones& o) : proyecto(p), opciones(o) {}

  const pelmo_core::carpeta::Proyecto& proyecto;
  const Opciones& opciones;
  std::vector<pelmo_core::Defecto> defectos;
  std::vector<pelmo_core::Defecto> de_render;
  Archivos publicos, miembros;
  // Who wrote each path of the page phase and the preparation: a second writer is an error.
  std::map<std::string, std::string, std::less<>> duenos_publicos, duenos_miembros;
  std::vector<foreign_feed::escribir::UrlSitemap> sitemap;
  std::vector<Indexado> documentos;
  pelmo_plantilla::Juego juego;
  std::set<std::string, std::less<>> integradas;
  bool hay_miembros = false;
  std::optional<std::string> js_formularios, js_carrito;
  std::string css_bloques;
  std::optional<TemaSitio> tema;  // set once the theme style sheet is written
  std::unique_ptr<Ctx> ctx;
  std::vector<Trabajo> trabajos;

  // Claims `ruta` for `autor`; a path already claimed gives the error defect naming both.
  std::optional<pelmo_core::Defecto> reclamar(const std::string& ruta, bool de_miembros, const std::string& autor,
                                              const std::string& archivo_autor);
};

// Preparation; false when an error defect ends the run (the list is in `defectos`).
bool preparar(Corrida& c);
// Context, page plan of every language and the site-wide outputs up to `_redirects` (the
// search indexes among them).
void planear(Corrida& c);
// Renders the plan and applies it to the file maps in order.
void ejecutar(Corrida& c);
// Gate, members-only material and the result.
Resultado cerrar(Corrida& c);

// The file path of a page address.
std::string archivo_de(std::string_view direccion);

}  // namespace pelmo_proyectar::corrida
