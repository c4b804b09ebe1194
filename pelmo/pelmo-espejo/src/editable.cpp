// The editable view: the page the editor works on, served from the panel's own origin. Its
// scripts, handlers and script URLs are left out (the file keeps them), so nothing of the
// page runs beside the editor; only attributes and scripts go, so element paths still match.
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_espejo::dom {

namespace {

bool activo(const Atributo& a) {
  const std::string nombre = minusculas_ascii(a.nombre);
  if (nombre.size() >= 2 && nombre.starts_with("on")) return true;
  const std::string u = url_limpia(a.valor);
  return u.starts_with("javascript:") || u.starts_with("vbscript:");
}

void desarmar(Nodo& nodo) {
  std::erase_if(nodo.atributos, activo);
  if (nodo.contenido) desarmar(*nodo.contenido);
  for (const NodoPtr& h : nodo.hijos()) desarmar(*h);
}

NodoPtr marcado(std::string nombre, std::vector<std::pair<std::string, std::string>> atributos, std::string_view dentro) {
  atributos.emplace_back("data-pelmo", "");
  NodoPtr e = elemento(std::move(nombre), atributos);
  adoptar(*e, texto(std::string(dentro)));
  return e;
}

}  // namespace

std::string para_editar(std::string_view pagina, std::string_view base, std::string_view estilo,
                        std::string_view script, std::string_view datos) {
  NodoPtr doc = parsear(pagina);
  if (NodoPtr html = buscar(doc, "html")) {
    quitar_scripts(*html);
    destapar(*html);
    desarmar(*html);
  }
  if (NodoPtr head = buscar(doc, "head")) {
    adoptar(*head, elemento("base", {{"href", std::string(base)}, {"data-pelmo", ""}}), true);
    adoptar(*head, marcado("style", {}, estilo));
  }
  if (NodoPtr body = buscar(doc, "body")) {
    adoptar(*body, marcado("script", {{"type", "application/json"}, {"id", "pelmo-datos"}}, datos));
    adoptar(*body, marcado("script", {}, script));
  }
  return dom::serializar(*doc);
}

}  // namespace pelmo_espejo::dom
