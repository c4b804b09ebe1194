// Our parser and sanitizer against the references a browser engineer would reach for: parse5
// (the standard tree construction) and DOMPurify given our allow-list. Skipped when node or
// npm is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/prueba.hpp"
#include "foreign_html/arbol.hpp"
#include "foreign_html/sanear.hpp"

namespace foreign_html {
namespace {

using nlohmann::json;

base::prueba::Ejecucion comparar(std::string_view modo, const std::string& entrada) {
  return base::prueba::ejecutar("sh '" + std::string(FIXTURES_DIR) + "/cruce/ejecutar.sh' '" + NPM_DIR + "' " +
                                std::string(modo) + " '" + entrada + "'");
}

#define OMITIR_SIN_NODE(e)                                                                                  \
  if ((e).codigo == 77) GTEST_SKIP() << "node or npm is not installed: the cross-check did not run";        \
  if ((e).codigo == 78) GTEST_SKIP() << "npm could not install parse5/dompurify/jsdom (offline?): skipped"; \
  ASSERT_EQ((e).codigo, 0) << (e).salida

std::string_view prefijo(EspacioAtributo e) {
  switch (e) {
    case EspacioAtributo::XLink:
      return "xlink ";
    case EspacioAtributo::Xml:
      return "xml ";
    case EspacioAtributo::Xmlns:
      return "xmlns ";
    default:
      return "";
  }
}

void volcar(const Nodo& nodo, int sangria, std::vector<std::string>& lineas) {
  for (const NodoPtr& h : nodo.hijos()) {
    const std::string s = "| " + std::string(2 * sangria, ' ');
    switch (h->tipo) {
      case Tipo::Doctype:
        lineas.push_back(s + "<!DOCTYPE " + h->nombre + ">");
        continue;
      case Tipo::Texto:
        lineas.push_back(s + "\"" + h->datos + "\"");
        continue;
      case Tipo::Comentario:
        lineas.push_back(s + "<!-- " + h->datos + " -->");
        continue;
      default:
        break;
    }
    const std::string_view esp = h->espacio == Espacio::Svg ? "svg " : h->espacio == Espacio::MathMl ? "math " : "";
    lineas.push_back(s + "<" + std::string(esp) + h->nombre + ">");
    std::vector<std::string> attrs;
    for (const Atributo& a : h->atributos) {
      const bool solo = a.espacio == EspacioAtributo::Xmlns && a.nombre == "xmlns";
      attrs.push_back(s + "  " + std::string(solo ? "" : prefijo(a.espacio)) + a.nombre + "=\"" + a.valor + "\"");
    }
    std::sort(attrs.begin(), attrs.end());
    lineas.insert(lineas.end(), attrs.begin(), attrs.end());
    if (h->contenido) {
      lineas.push_back(s + "  content");
      volcar(*h->contenido, sangria + 2, lineas);
    }
    volcar(*h, sangria + 1, lineas);
  }
}

std::string volcado(const Nodo& doc) {
  std::vector<std::string> lineas;
  volcar(doc, 0, lineas);
  std::string r;
  for (std::size_t i = 0; i < lineas.size(); ++i) r += (i ? "\n" : "") + lineas[i];
  return r;
}

TEST(CruceParse5, SameTreesForTrickyDocuments) {
  const std::string ruta = std::string(FIXTURES_DIR) + "/cruce/documentos.json";
  const auto e = comparar("arbol", ruta);
  OMITIR_SIN_NODE(e);
  const json documentos = json::parse(base::prueba::leer_todo(ruta));
  const json esperados = json::parse(e.salida);
  ASSERT_EQ(esperados.size(), documentos.size());
  for (std::size_t k = 0; k < documentos.size(); ++k)
    EXPECT_EQ(volcado(*analizar(documentos[k].get<std::string>())), esperados[k].get<std::string>())
        << "document " << k << ": " << documentos[k];
}

// `noscript` as a browser with scripting on reads it, in the head, the body, tables and SVG.
TEST(CruceParse5, ScriptingOnReadsNoscriptAsText) {
  const std::string ruta = std::string(FIXTURES_DIR) + "/cruce/documentos_scripts.json";
  const auto e = comparar("arbol-scripts", ruta);
  OMITIR_SIN_NODE(e);
  const json documentos = json::parse(base::prueba::leer_todo(ruta));
  const json esperados = json::parse(e.salida);
  ASSERT_EQ(esperados.size(), documentos.size());
  for (std::size_t k = 0; k < documentos.size(); ++k)
    EXPECT_EQ(volcado(*analizar_con_scripts(documentos[k].get<std::string>())), esperados[k].get<std::string>())
        << "document " << k << ": " << documentos[k];
}

// The elements that survive, in document order, each with its sorted attribute names.
std::string supervivientes(const Nodo& nodo) {
  std::string r;
  for (const NodoPtr& h : nodo.hijos()) {
    if (h->tipo != Tipo::Elemento) continue;
    std::vector<std::string> nombres;
    for (const Atributo& a : h->atributos) nombres.push_back(a.nombre);
    std::sort(nombres.begin(), nombres.end());
    r += (r.empty() ? "" : "\n") + h->nombre;
    for (const std::string& n : nombres) r += " " + n;
    const std::string dentro = supervivientes(*h);
    if (!dentro.empty()) r += "\n" + dentro;
  }
  return r;
}

// Not in the table: "<noscript><p title="</noscript><img ...>"></noscript>", where DOMPurify keeps an
// empty <p> from the noscript (its parse runs without scripting); we drop noscript whole, since
// a browser with scripting on reads its contents as text that could hide markup.
TEST(CruceDompurify, SameElementsAndAttributesKept) {
  const ListaPermitida& lista = lista_por_defecto();
  const json casos = json::parse(base::prueba::leer_todo(std::string(FIXTURES_DIR) + "/cruce/casos_sanear.json"));
  base::prueba::CarpetaTemporal tmp;
  const json entrada = {
      {"lista",
       {{"elementos", lista.elementos}, {"atributos", lista.atributos}, {"sin_contenido", lista.sin_contenido}}},
      {"casos", casos}};
  base::prueba::escribir(tmp / "entrada.json", entrada.dump());
  const auto e = comparar("sanear", (tmp / "entrada.json").string());
  OMITIR_SIN_NODE(e);
  const json esperados = json::parse(e.salida);
  ASSERT_EQ(esperados.size(), casos.size());
  for (std::size_t k = 0; k < casos.size(); ++k) {
    // Our output parsed again, so both sides are compared as trees.
    NodoPtr limpio = analizar_fragmento(sanear(casos[k].get<std::string>()));
    EXPECT_EQ(supervivientes(*limpio), esperados[k].get<std::string>()) << "case " << k << ": " << casos[k];
  }
}

}  // namespace
}  // namespace foreign_html
