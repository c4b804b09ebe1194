/*
 * Carries out one absorption from its parsed options and prints the report in the user's language.
 * `absorber` settles the URL and the browser before any download starts, fills one set of options,
 * then takes one of two paths: a mirror of the site, or content through `como_contenido`. Either
 * way the library returns a report object, and the printing helpers only read it, so the order of
 * lines is decided here. The mirror path ends with a link check and a keldo block; the content
 * path ends by reading the written folder back. Thrown exceptions and stored messages both leave
 * as a single error text.
 */
#include "pelmo_cli/absorber.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>

#include "base/utf8.hpp"
#include "pelmo_absorber/contenido/contenido.hpp"
#include "pelmo_absorber/salida.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_cli/sitio.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo {

namespace {

namespace fs = std::filesystem;
using pelmo_absorber::Informe;
using pelmo_absorber::Plataforma;

// Catalog arguments are string views, so the string made here must outlive the `ta` call. Written
// inside the argument list it does, since a temporary lives until the end of the full expression.
std::string n(std::uint64_t valor) { return std::to_string(valor); }

void detalle(std::string_view texto) { consola::salida("  " + std::string(texto) + "\n"); }
// Warnings belong to the report and go to standard output like the details; the defects printed
// through `mostrar` go to standard error.
void aviso(std::string_view texto) { consola::salida("  ⚠ " + std::string(texto) + "\n"); }

// Product names stay the same in every language; `Otra` leaves the switch and takes its text from
// the catalog.
std::string nombre_de(Plataforma p) {
  switch (p) {
    case Plataforma::WordPress: return "WordPress";
    case Plataforma::Joomla: return "Joomla";
    case Plataforma::Drupal: return "Drupal";
    case Plataforma::Wix: return "Wix";
    case Plataforma::Squarespace: return "Squarespace";
    case Plataforma::Otra: break;
  }
  return ta("pelmo-absorb-platform-other");
}

// Joins in the container's own order with single spaces; an empty container gives an empty text,
// which is why callers test for that first.
std::string unidos(const auto& textos) {
  std::string r;
  for (const std::string& t : textos) {
    if (!r.empty()) r += ' ';
    r += t;
  }
  return r;
}

// How many failed downloads are named one by one before the rest are counted.
constexpr std::size_t kFallidosNombrados = 20;

// Stops silently at the limit: telling the user about the rest is left to the caller.
void fallidos(const Informe& i) {
  for (std::size_t k = 0; k < i.fallidos.size() && k < kFallidosNombrados; ++k)
    consola::salida("  ✗ " + i.fallidos[k].first + ": " + decir(i.fallidos[k].second) + "\n");
}

void informar(const Informe& i, bool renderizado) {
  // Megabytes are whole and rounded down: 1572864 bytes show as 1, and anything under 1048576 as
  // 0.
  consola::hecho(ta("pelmo-cli-abs-mirror",
                    {{"pages", n(i.paginas)}, {"files", n(i.archivos)}, {"mb", n(i.bytes / 1048576)}, {"dir", visible(i.raiz)}}));
  plataforma(i, renderizado);
  if (i.de_sitemaps > 0) detalle(ta("pelmo-cli-abs-from-sitemaps", {{"n", n(i.de_sitemaps)}}));
  for (const auto& [url, por_que] : i.sitemaps_fallidos)
    aviso(ta("pelmo-cli-abs-sitemap-failed", {{"url", url}, {"error", decir(por_que)}}));
  if (i.con_consulta > 0) detalle(ta("pelmo-cli-abs-query-skipped", {{"n", n(i.con_consulta)}}));
  if (renderizado) {
    detalle(ta("pelmo-cli-abs-rendered", {{"n", n(i.renderizadas)}, {"total", n(i.paginas)}}));
    for (const auto& [url, por_que] : i.sin_render) aviso(ta("pelmo-cli-abs-not-rendered", {{"url", url}, {"error", decir(por_que)}}));
  }
  if (i.tope) aviso(ta("pelmo-cli-abs-cap"));
  fallidos(i);
  // With 25 failures, 20 have been named and this line says 5; with exactly 20 it is not printed.
  if (i.fallidos.size() > kFallidosNombrados)
    detalle(ta("pelmo-cli-abs-more-failed", {{"n", n(i.fallidos.size() - kFallidosNombrados)}}));  // its own "…"
  if (!i.faltantes.empty()) detalle(ta("pelmo-cli-abs-to-original", {{"n", n(i.faltantes.size())}}));
  viejas(i);
  // The check runs on the copy as it lies on disk, with the references collected during the
  // download. Broken links are shown and counted but do not fail the verb, so the count `mostrar`
  // returns is not used.
  const auto rotas = pelmo_espejo::lint(i.raiz, i.referencias);
  mostrar(rotas);
  consola::hecho(
      ta("pelmo-cli-abs-lint", {{"pages", n(pelmo_espejo::paginas(i.raiz).size())}, {"broken", n(rotas.size())}}));
}

// The content report; the failed downloads are named up to 20, the rest not counted.
void informar_contenido(const pelmo_absorber::contenido::InformeContenido& c, const fs::path& dir) {
  consola::hecho(ta("pelmo-cli-abs-content", {{"entries", n(c.entradas)},
                                              {"pages", n(c.paginas)},
                                              {"fixed", n(c.fijas)},
                                              {"media", n(c.medios)},
                                              {"dir", visible(dir)}}));
  detalle(ta("pelmo-cli-abs-categories", {{"n", n(c.categorias)}}));
  if (c.cascara) detalle(ta("pelmo-cli-abs-shell"));
  // The currency doubles as the sign that a shop was found: without it no product line appears,
  // and with it the payment warning always does.
  if (c.moneda) {
    detalle(ta("pelmo-cli-abs-products", {{"n", n(c.productos)}, {"variants", n(c.variantes)}, {"currency", *c.moneda}}));
    if (c.productos_fijos > 0) detalle(ta("pelmo-cli-abs-products-fixed", {{"n", n(c.productos_fijos)}}));
    aviso(ta("pelmo-cli-abs-shop-payment"));
  }
  if (c.indice) detalle(ta("pelmo-cli-abs-index", {{"path", *c.indice}}));
  if (c.borradores > 0) detalle(ta("pelmo-cli-abs-drafts", {{"n", n(c.borradores)}}));
  for (const auto& [wp, q] : c.categorias_movidas) aviso(ta("pelmo-cli-abs-category-moved", {{"wp", wp}, {"q", q}}));
  fallidos(c.informe);
  if (!c.faltantes_entradas.empty())
    detalle(ta("pelmo-cli-abs-to-original-entries", {{"n", n(c.faltantes_entradas.size())}}));
  viejas(c.informe);
  if (c.informe.formularios > 0) detalle(ta("pelmo-cli-abs-forms-content", {{"n", n(c.informe.formularios)}}));
}

// The site and tree names of the block: the copy's folder is named after the host.
std::pair<std::string, std::string> nombres(const Absorb& v, const fs::path& raiz) {
  // A folder "tienda.example" gives the site "tienda.example" and the tree "tienda". A name
  // without a dot is used whole for both, and one that starts with a dot, such as ".copia", leaves
  // the tree empty, hence the fallback below. Names given as options win over these and are used
  // as typed.
  const std::string ultimo = base::utf8_reparado(raiz.filename().string());
  std::string arbol = ultimo.substr(0, ultimo.find('.'));
  if (arbol.empty()) arbol = "sitio";
  return {v.site.value_or(ultimo), v.tree.value_or(arbol)};
}

void bloque(const Absorb& v, const Informe& i) {
  const auto [sitio, arbol] = nombres(v, i.raiz);
  if (i.formularios > 0) consola::hecho(ta("pelmo-cli-abs-forms", {{"n", n(i.formularios)}}));
  consola::salida("\n");
  consola::hecho(ta("pelmo-cli-abs-keldo-block", {{"tree", arbol}}));
  consola::salida("\n");
  if (!i.redirigidas.empty()) {
    consola::hecho(ta("pelmo-cli-abs-redirected", {{"n", n(i.redirigidas.size())}}));
    for (const auto& [de, a] : i.redirigidas) consola::salida("  " + de + " → " + a + "\n");
  }
  // `salida` adds no line feed, unlike `hecho`, so the block is printed exactly as the library
  // built it.
  consola::salida(pelmo_absorber::bloque_keldo(sitio, arbol, i.formularios > 0, i.redirigidas));
}

// A content absorption, then the folder read back: a site that does not validate fails after
// the report, its defects on standard error.
base::Resultado<void, std::string> como_contenido(const pelmo_absorber::Url& url, const fs::path& dir,
                                                  const pelmo_absorber::Opciones& opciones) {
  // Declared outside the `try` so that it can be read afterwards. The empty failure is never
  // shown: the call replaces it, or the handler returns.
  base::Resultado<pelmo_absorber::contenido::InformeContenido, pelmo_core::Mensaje> hecho =
      base::fallo(pelmo_core::Mensaje::crudo(""));
  try {
    hecho = pelmo_absorber::contenido::absorber_como_contenido(url, dir, opciones);
  } catch (const std::exception& e) {
    return base::fallo(base::utf8_reparado(e.what()));
  }
  if (!hecho) return base::fallo(decir(hecho.error()));
  informar_contenido(*hecho, dir);
  // Prints the defects itself; the error it returns is only the closing message.
  auto proyecto = leer_y_validar(dir);
  if (!proyecto) return base::fallo(std::move(proyecto).error());
  consola::hecho(ta("pelmo-cli-abs-check",
                    {{"entries", n(proyecto->entradas.size())}, {"types", n(proyecto->sitio.types.size())}}));
  return {};
}

}  // namespace

void plataforma(const Informe& i, bool renderizado) {
  const std::string nombre = nombre_de(i.plataforma);
  detalle(ta("pelmo-absorb-platform", {{"name", nombre}}));
  // The advice is dropped when pages were already rendered, since the user has done what it asks.
  if (!renderizado && (i.plataforma == Plataforma::Wix || i.plataforma == Plataforma::Squarespace))
    aviso(ta("pelmo-absorb-needs-render", {{"name", nombre}}));
  if (i.ajenos_traidos > 0) detalle(ta("pelmo-absorb-foreign-fetched", {{"n", n(i.ajenos_traidos)}}));
  if (!i.dominios_ajenos.empty())
    aviso(ta("pelmo-absorb-foreign-domains", {{"n", n(i.dominios_ajenos.size())}, {"list", unidos(i.dominios_ajenos)}}));
}

// The table line is printed even when the count is 0; only the list of addresses without a target
// is conditional.
void viejas(const Informe& i) {
  detalle(ta("pelmo-cli-abs-redirects-table", {{"n", n(i.viejas.size())}}));
  if (!i.sin_destino.empty())
    detalle(ta("pelmo-cli-abs-no-target", {{"n", n(i.sin_destino.size())}, {"list", unidos(i.sin_destino)}}));
}

base::Resultado<void, std::string> absorber(const Absorb& v) {
  const auto url = pelmo_absorber::Url::parsear(v.url);
  if (!url) return base::fallo(v.url + ": invalid URL");
  pelmo_absorber::Opciones opciones;
  if (v.render) {
    // A browser path matters only when rendering is on. Both branches fail here, before anything
    // is fetched or written.
    if (v.chrome) {
      std::error_code ec;
      // With the error code overload, a path that cannot be examined counts as missing instead of
      // throwing.
      if (!fs::is_regular_file(*v.chrome, ec)) return base::fallo(ta("pelmo-cli-chrome-missing", {{"path", visible(*v.chrome)}}));
      opciones.render = pelmo_absorber::Render{*v.chrome};
    } else {
      opciones.render = pelmo_absorber::Render::del_sistema();
      if (!opciones.render) return base::fallo(ta("pelmo-cli-no-chrome"));
    }
    // Set after both branches, so a browser given by path and one found on the system run under
    // the same limits.
    opciones.render->limite = std::chrono::seconds(60);
    opciones.render->tiempo_virtual = 5000;
  }
  // A wait past what a duration holds would wrap into no wait at all.
  opciones.espera = std::chrono::milliseconds(
      std::min<std::uint64_t>(v.wait_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000000)));
  opciones.max_archivos = v.max_files;
  opciones.proxy_del_entorno = v.env_proxy;
  opciones.recursos_ajenos = v.external_assets;
  // Branches only once the options are complete, so both kinds of absorption obey the same wait,
  // file limit, proxy and rendering choices.
  if (v.as_content) return como_contenido(*url, v.dir, opciones);

  base::Resultado<Informe, pelmo_core::Mensaje> hecho = base::fallo(pelmo_core::Mensaje::crudo(""));
  try {
    hecho = pelmo_absorber::absorber(*url, v.dir, opciones);
  } catch (const std::exception& e) {
    return base::fallo(base::utf8_reparado(e.what()));
  }
  if (!hecho) return base::fallo(decir(hecho.error()));
  informar(*hecho, opciones.render.has_value());
  bloque(v, *hecho);
  return {};
}

}  // namespace pelmo
