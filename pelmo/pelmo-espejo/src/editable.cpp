// The editable view: the page the editor works on, served from the panel's own origin. Its
// scripts, handlers, script URLs and `srcdoc` documents are left out (the file keeps them), so
// nothing of the page runs beside the editor; only attributes and scripts go, so element
// paths still match.
//
// The browser parses the view's text, not our tree, and some trees serialize to text that
// parses into another tree (mutation XSS: markup hidden in a raw-text or foreign element comes
// alive). So elements a second parse would move to another namespace keep no contents, raw
// text that holds markup is emptied, and the text is parsed again and cleaned until it is
// stable, the editor's elements included; a page that never settles is shown empty.
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_espejo::dom {

namespace {

using foreign_html::Espacio;
using foreign_html::Tipo;

constexpr std::string_view kTextoMathMl[] = {"mi", "mo", "mn", "ms", "mtext"};
constexpr std::string_view kIntegracionSvg[] = {"foreignObject", "desc", "title"};
constexpr std::string_view kSoloMathMl[] = {"mglyph", "malignmark"};
// Elements that load a document: a `data:` one runs its scripts.
constexpr std::string_view kMarcos[] = {"iframe", "frame", "object", "embed"};
constexpr int kVueltasMaximas = 4;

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
  if (nodo.tipo == Tipo::Elemento && en(kMarcos, nodo.nombre))
    std::erase_if(nodo.atributos, [](const Atributo& a) {
      return (a.nombre == "src" || a.nombre == "data") && url_limpia(a.valor).starts_with("data:");
    });
  if (nodo.contenido) desarmar(*nodo.contenido);
  for (const NodoPtr& h : nodo.hijos()) desarmar(*h);
}

// Whether a second parse would give the element another namespace or another parent: it is
// written where the parser does not put such an element.
bool fuera_de_lugar(const Nodo& e, const Nodo& padre) {
  const bool padre_elemento = padre.tipo == Tipo::Elemento;
  const Espacio de_padre = padre_elemento ? padre.espacio : Espacio::Html;
  const std::string_view p = padre_elemento ? std::string_view(padre.nombre) : std::string_view();
  switch (e.espacio) {
    case Espacio::Html:
      if (en(kSoloMathMl, e.nombre)) return true;
      if (de_padre == Espacio::Svg) return !en(kIntegracionSvg, p);
      if (de_padre == Espacio::MathMl) return !en(kTextoMathMl, p);
      return false;
    case Espacio::Svg:
      if (de_padre == Espacio::Html) return e.nombre != "svg";
      if (de_padre == Espacio::MathMl) return e.nombre != "svg" || p != "annotation-xml";
      return false;
    case Espacio::MathMl:
      if (de_padre == Espacio::Html) return e.nombre != "math";
      if (de_padre == Espacio::Svg) return e.nombre != "math" || !en(kIntegracionSvg, p);
      return false;
  }
  return true;
}

// Raw text that a parse in another context would read as markup.
bool con_marcado(const Nodo& e) {
  for (const NodoPtr& h : e.hijos()) {
    if (h->tipo != Tipo::Texto) return true;
    const std::string& t = h->datos;
    for (std::size_t i = t.find('<'); i != std::string::npos; i = t.find('<', i + 1)) {
      const char c = i + 1 < t.size() ? t[i + 1] : '\0';
      if (c == '/' || c == '!' || c == '?' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
    }
  }
  return false;
}

// Empties what could change on a second parse and drops comments, which no path counts.
// Emptied elements stay, so the positions of their siblings do not move.
void asentar(Nodo& nodo) {
  const std::vector<NodoPtr> hijos = nodo.hijos();
  for (const NodoPtr& h : hijos) {
    if (h->tipo == Tipo::Comentario) {
      h->quitar();
      continue;
    }
    if (h->tipo != Tipo::Elemento) continue;
    // Nothing ends a `plaintext`: the editor's own elements after it would be read as its text.
    // A `pre` shows the same text and keeps the element's place.
    if (h->es_elemento("plaintext")) h->nombre = "pre";
    const bool crudo = h->espacio == Espacio::Html && foreign_html::texto_crudo(h->nombre, foreign_html::Scripts::Encendidos);
    if (fuera_de_lugar(*h, nodo) || (crudo && con_marcado(*h))) {
      for (Nodo* de : {h.get(), h->contenido.get()})
        if (de)
          for (const NodoPtr& n : std::vector<NodoPtr>(de->hijos())) n->quitar();
      continue;
    }
    if (h->contenido) asentar(*h->contenido);
    asentar(*h);
  }
}

void limpiar(Nodo& html, bool primera) {
  quitar_scripts(html);
  if (primera) destapar(html);
  desarmar(html);
  asentar(html);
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
  if (NodoPtr html = buscar(doc, "html")) limpiar(*html, true);
  bool estable = false;
  for (int vuelta = 0; !estable && vuelta <= kVueltasMaximas; ++vuelta) {
    const std::string texto = dom::serializar(*doc);
    NodoPtr otra = parsear(texto);
    if (NodoPtr html = buscar(otra, "html")) limpiar(*html, false);
    estable = dom::serializar(*otra) == texto;
    if (!estable) doc = std::move(otra);
  }
  const auto con_editor = [&](Nodo& d) {
    if (NodoPtr head = buscar(d.shared_from_this(), "head")) {
      adoptar(*head, elemento("base", {{"href", std::string(base)}, {"data-pelmo", ""}}), true);
      adoptar(*head, marcado("style", {}, estilo));
    }
    if (NodoPtr body = buscar(d.shared_from_this(), "body")) {
      adoptar(*body, marcado("script", {{"type", "application/json"}, {"id", "pelmo-datos"}}, datos));
      adoptar(*body, marcado("script", {}, script));
    }
    return dom::serializar(d);
  };
  // The editor's elements go last, where what the page left open may still take them in.
  if (estable) {
    std::string vista = con_editor(*dom::clonar(*doc));
    if (dom::serializar(*parsear(vista)) == vista) return vista;
  }
  if (NodoPtr body = buscar(doc, "body"))
    for (const NodoPtr& n : std::vector<NodoPtr>(body->hijos())) n->quitar();
  return con_editor(*doc);
}

}  // namespace pelmo_espejo::dom
