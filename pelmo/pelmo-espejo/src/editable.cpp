// The editable view: the page the editor works on, served from the panel's own origin. Its
// scripts, handlers, script URLs and `srcdoc` documents are left out (the file keeps them), so
// nothing of the page runs beside the editor; only attributes and scripts go, so element
// paths still match.
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_espejo::dom {

namespace {

// A script URL anywhere a browser could take one: the value, or a piece of a SMIL list
// (`values="a;javascript:..."` animates a link's target into one).
bool activo(const Atributo& a) {
  const std::string nombre = minusculas_ascii(a.nombre);
  if ((nombre.size() >= 2 && nombre.starts_with("on")) || nombre == "srcdoc") return true;
  const std::string u = url_limpia(a.valor);
  for (std::string_view resto = u;;) {
    if (resto.starts_with("javascript:") || resto.starts_with("vbscript:")) return true;
    const std::size_t punto_y_coma = resto.find(';');
    if (punto_y_coma == std::string_view::npos) return false;
    resto.remove_prefix(punto_y_coma + 1);
  }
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
