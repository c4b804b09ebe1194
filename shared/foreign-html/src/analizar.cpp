// gumbo's tree is copied into ours and freed at once: gumbo's nodes are immutable arenas.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "foreign_html/arbol.hpp"

namespace foreign_html {

namespace {

std::string minusculas(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

Espacio espacio_de(GumboNamespaceEnum e) {
  switch (e) {
    case GUMBO_NAMESPACE_SVG:
      return Espacio::Svg;
    case GUMBO_NAMESPACE_MATHML:
      return Espacio::MathMl;
    default:
      return Espacio::Html;
  }
}

EspacioAtributo espacio_de(GumboAttributeNamespaceEnum e) {
  switch (e) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return EspacioAtributo::XLink;
    case GUMBO_ATTR_NAMESPACE_XML:
      return EspacioAtributo::Xml;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return EspacioAtributo::Xmlns;
    default:
      return EspacioAtributo::Ninguno;
  }
}

// Unknown tags keep the name written in the source, lower-cased; SVG names regain their case.
std::string nombre_de(const GumboElement& e) {
  std::string nombre;
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    nombre = gumbo_normalized_tagname(e.tag);
  } else {
    GumboStringPiece original = e.original_tag;
    gumbo_tag_from_original_text(&original);
    nombre = minusculas(std::string_view(original.data, original.length));
  }
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece pieza{nombre.data(), nombre.size()};
    if (const char* camello = gumbo_normalize_svg_tagname(&pieza)) nombre = camello;
  }
  return nombre;
}

// As browsers do, elements nested deeper than this become siblings at the deepest level, so
// no walk of our tree can exhaust the stack on hostile markup.
constexpr unsigned PROFUNDIDAD_MAXIMA = 512;

void agregar_texto(Nodo& destino, std::string texto) {
  // gumbo splits a run of text at white space; the DOM holds one text node.
  const auto& ya = destino.hijos();
  if (!ya.empty() && ya.back()->tipo == Tipo::Texto)
    ya.back()->datos += texto;
  else
    destino.agregar(Nodo::texto(std::move(texto)));
}

// gumbo closes a form without flushing the text it has buffered, so text written just before
// "</form>" lands after the form, merged with what follows it. When the text after a form
// spans that end tag in the source, the part before it goes back into the form. The decoded
// text is split by the length of the source after the tag, so only a plain remainder (no
// character reference, carriage return or NUL, which decoding changes, and no other tag) is
// split.
bool devolver_al_formulario(const GumboNode& anterior, const GumboText& t, Nodo& aqui) {
  if (anterior.type != GUMBO_NODE_ELEMENT || anterior.v.element.tag != GUMBO_TAG_FORM ||
      anterior.v.element.tag_namespace != GUMBO_NAMESPACE_HTML || aqui.hijos().empty())
    return false;
  const NodoPtr& form = aqui.hijos().back();
  if (!form->es_elemento("form")) return false;
  const std::string fuente = minusculas(std::string_view(t.original_text.data, t.original_text.length));
  const std::size_t cierre = fuente.find("</form");
  const std::size_t fin = cierre == std::string::npos ? cierre : fuente.find('>', cierre);
  if (fin == std::string::npos) return false;
  const std::string_view resto = std::string_view(fuente).substr(fin + 1);
  const std::string_view texto = t.text;
  if (resto.find_first_of(std::string_view("&<\r\0", 4)) != std::string_view::npos || resto.size() > texto.size())
    return false;
  const std::string_view dentro = texto.substr(0, texto.size() - resto.size());
  if (!dentro.empty()) agregar_texto(*form, std::string(dentro));
  if (!resto.empty()) agregar_texto(aqui, std::string(texto.substr(dentro.size())));
  return true;
}

// gumbo still expands `isindex` into a form, rules, a label and an input that carries the
// tag's attributes; browsers now read it as an unknown element, which nothing makes active.
// Written back, the expansion would come alive (`<input type=image onerror>`), so the form
// becomes the `isindex` element again, its attributes those of the input (less the name gumbo
// gave it) and the form's.
NodoPtr isindex_de(const GumboElement& form) {
  NodoPtr n = Nodo::elemento("isindex");
  std::vector<const GumboElement*> pila{&form};
  while (!pila.empty()) {
    const GumboElement* e = pila.back();
    pila.pop_back();
    if (e->tag == GUMBO_TAG_INPUT) {
      for (unsigned i = 0; i < e->attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e->attributes.data[i]);
        if (std::string_view(a->name) != "name") n->atributos.push_back({EspacioAtributo::Ninguno, a->name, a->value});
      }
    }
    for (unsigned i = 0; i < e->children.length; ++i) {
      const auto* h = static_cast<const GumboNode*>(e->children.data[i]);
      if (h->type == GUMBO_NODE_ELEMENT && (h->parse_flags & GUMBO_INSERTION_FROM_ISINDEX)) pila.push_back(&h->v.element);
    }
  }
  for (unsigned i = 0; i < form.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(form.attributes.data[i]);
    n->atributos.push_back({EspacioAtributo::Ninguno, a->name, a->value});
  }
  return n;
}

// Iterative, since gumbo's tree may be as deep as its input. A `noframes` element whose start
// tag stands at one of `noscripts` was written as `noscript`, and an unknown element whose start
// tag stands at one of `selects` (sorted) as `select`: both get that name back.
void copiar_hijos(const GumboVector& raiz, Nodo& destino, const std::vector<std::size_t>& noscripts,
                  const std::vector<std::size_t>& selects) {
  struct Marco {
    const GumboVector* hijos;
    unsigned i;
    Nodo* destino;
    unsigned profundidad;
  };
  std::vector<Marco> pila{{&raiz, 0, &destino, 0}};
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.i == m.hijos->length) {
      pila.pop_back();
      continue;
    }
    const auto& g = *static_cast<const GumboNode*>(m.hijos->data[m.i++]);
    Nodo& aqui = *m.destino;
    const unsigned profundidad = m.profundidad;
    switch (g.type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g.v.element;
        if (g.parse_flags & GUMBO_INSERTION_FROM_ISINDEX) {
          if (e.tag == GUMBO_TAG_FORM) aqui.agregar(isindex_de(e));
          break;
        }
        const bool era_noscript = e.tag == GUMBO_TAG_NOFRAMES && e.original_tag.length > 0 &&
                                  std::find(noscripts.begin(), noscripts.end(), e.start_pos.offset) != noscripts.end();
        const bool era_select = e.tag == GUMBO_TAG_UNKNOWN && e.original_tag.length > 0 &&
                                std::binary_search(selects.begin(), selects.end(), e.start_pos.offset);
        NodoPtr n = Nodo::elemento(era_noscript ? "noscript" : era_select ? "select" : nombre_de(e),
                                   espacio_de(e.tag_namespace));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          n->atributos.push_back({espacio_de(a->attr_namespace), a->name, a->value});
        }
        aqui.agregar(n);
        Nodo& dentro = n->contenido ? *n->contenido : *n;
        if (profundidad < PROFUNDIDAD_MAXIMA)
          pila.push_back({&e.children, 0, &dentro, profundidad + 1});
        else
          pila.push_back({&e.children, 0, &aqui, profundidad});
        break;
      }
      case GUMBO_NODE_COMMENT:
        aqui.agregar(Nodo::comentario(g.v.text.text));
        break;
      case GUMBO_NODE_DOCUMENT:
        break;
      default:  // text, whitespace, CDATA
        if (m.i < 2 || !devolver_al_formulario(*static_cast<const GumboNode*>(m.hijos->data[m.i - 2]), g.v.text, aqui))
          agregar_texto(aqui, g.v.text.text);
    }
  }
}

// gumbo copies the whole stack of open elements into every parse error it records: deep,
// unclosed markup would cost memory quadratic in its depth. Nothing here reads the errors.
GumboOptions opciones_base() {
  GumboOptions o = kGumboDefaultOptions;
  o.max_errors = 0;
  return o;
}

// gumbo's reading of `texto`, which must outlive it.
struct Lectura {
  GumboOutput* p;
  const GumboOptions* opciones;
  Lectura(std::string_view texto, const GumboOptions& o)
      : p(gumbo_parse_with_options(&o, texto.data(), texto.size())), opciones(&o) {}
  ~Lectura() { gumbo_destroy_output(opciones, p); }
  Lectura(const Lectura&) = delete;
  Lectura& operator=(const Lectura&) = delete;
};

// Visits every node under `raiz`, itself included.
template <class F>
void recorrer(const GumboNode& raiz, F&& visitar) {
  std::vector<const GumboNode*> pila{&raiz};
  while (!pila.empty()) {
    const GumboNode* n = pila.back();
    pila.pop_back();
    visitar(*n);
    const GumboVector* hijos = nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT) hijos = &n->v.document.children;
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) hijos = &n->v.element.children;
    if (hijos)
      for (unsigned i = 0; i < hijos->length; ++i) pila.push_back(static_cast<const GumboNode*>(hijos->data[i]));
  }
}

// Where `buscada` (lower case) first stands in `texto` from `desde` on, in any case.
std::size_t buscar_sin_caso(std::string_view texto, std::string_view buscada, std::size_t desde = 0) {
  if (desde > texto.size()) return std::string_view::npos;
  const auto i = std::search(texto.begin() + static_cast<std::ptrdiff_t>(desde), texto.end(), buscada.begin(),
                             buscada.end(), [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return i == texto.end() ? std::string_view::npos : static_cast<std::size_t>(i - texto.begin());
}

// A start or end tag named `select`, by the offset of its "<".
struct EtiquetaSelect {
  std::size_t pos;
  bool cierre;
};

std::vector<EtiquetaSelect> etiquetas_select(std::string_view fuente, std::size_t desde) {
  constexpr std::string_view nombre = "select", fin_de_nombre = "\t\n\f\r />";
  std::vector<EtiquetaSelect> v;
  for (std::size_t i = buscar_sin_caso(fuente, nombre, desde); i != std::string_view::npos;
       i = buscar_sin_caso(fuente, nombre, i + nombre.size())) {
    const bool cierre = i >= 2 && fuente.substr(i - 2, 2) == "</";
    if (!cierre && (i == 0 || fuente[i - 1] != '<')) continue;
    // Without its next character a name is not over, and at the end of the input no tag is.
    if (i + nombre.size() >= fuente.size() || fin_de_nombre.find(fuente[i + nombre.size()]) == std::string_view::npos)
      continue;
    v.push_back({i - (cierre ? 2 : 1), cierre});
  }
  return v;
}

// gumbo aborts the process (an assertion as it closes a select) once an SVG or MathML element
// named `select` is open inside a table, as in "<table><svg><select><desc><select><td>": it
// picks the insertion mode by tag name alone, takes that element for a select and pops the
// whole stack looking for an HTML one. Foreign content knows no select, so each foreign
// `select` start tag is renamed in the source to a name of the same length that no tag has and
// the source never writes, as is each end tag that closes one; the copied tree gives those
// elements their name back. The tags are judged first to last, each by reading the source
// before it (as renamed so far) followed by the tag under the new name: nothing in that
// reading is a foreign `select` and it matches the final one up to the tag, so what gumbo does
// with the new name there, make a foreign element or close a renamed one, is what the tag
// does. Only a page with a table, foreign content and a `select` can need this. The readings
// together cover at most as much text as 8 parses of the page and 1 MiB; past that, every
// tag left is renamed but the end tag of a select kept, which keeps the process alive and
// reads those selects as unknown elements.
std::string sin_select_extranjero(std::string fuente, const GumboOptions& opciones, std::vector<std::size_t>& selects) {
  std::size_t presupuesto = 8 * fuente.size() + (std::size_t{1} << 20);
  const std::size_t desde = std::min(buscar_sin_caso(fuente, "<svg"), buscar_sin_caso(fuente, "<math"));
  if (desde == std::string::npos || buscar_sin_caso(fuente, "<table") == std::string::npos) return fuente;
  const std::vector<EtiquetaSelect> etiquetas = etiquetas_select(fuente, desde);
  if (etiquetas.empty()) return fuente;
  std::string_view neutro = "sel3ct";
  for (std::string_view n : {"sel3ct", "s3lect", "se1ect", "selec7"}) {
    if (buscar_sin_caso(fuente, n) == std::string::npos) {
      neutro = n;
      break;
    }
  }
  bool ultima_renombrada = false;  // the last start tag
  for (const auto [pos, cierre] : etiquetas) {
    // Only a renamed element can be closed, and an end tag never makes one.
    if (cierre && selects.empty()) continue;
    const bool agotado = presupuesto < pos;
    bool extranjera = agotado && (!cierre || ultima_renombrada);
    if (!agotado) {
      presupuesto -= pos;
      const std::string prueba = fuente.substr(0, pos) + (cierre ? "</" : "<") + std::string(neutro) + ">";
      const Lectura lectura{prueba, opciones};
      recorrer(*lectura.p->document, [&](const GumboNode& n) {
        if (n.type != GUMBO_NODE_ELEMENT) return;
        const GumboElement& e = n.v.element;
        if (e.tag_namespace == GUMBO_NAMESPACE_HTML || e.original_tag.length == 0) return;
        // gumbo gives the end tag to every element it pops for it; the renamed one is popped last.
        if (cierre ? e.original_end_tag.length > 0 && e.original_end_tag.data == prueba.data() + pos &&
                         std::binary_search(selects.begin(), selects.end(), e.start_pos.offset)
                   : e.start_pos.offset == pos)
          extranjera = true;
      });
    }
    if (!cierre) ultima_renombrada = extranjera;
    if (!extranjera) continue;
    fuente.replace(pos + (cierre ? 2 : 1), neutro.size(), neutro);
    if (!cierre) selects.push_back(pos);
  }
  return fuente;
}

// A reading of `fuente` that cannot abort: `texto` is what gumbo read, as long as `fuente`,
// and `selects` the offsets of the foreign `select` elements renamed in it.
struct Salida {
  std::vector<std::size_t> selects;
  std::string texto;
  Lectura lectura;
  const GumboOutput* p;
  Salida(std::string fuente, const GumboOptions& opciones)
      : texto(sin_select_extranjero(std::move(fuente), opciones, selects)), lectura(texto, opciones), p(lectura.p) {}
};

// Whether gumbo hands text met under this element to the insertion mode: an HTML integration
// point or a MathML text integration point.
bool punto_de_integracion(const GumboNode& n) {
  if (n.type != GUMBO_NODE_ELEMENT && n.type != GUMBO_NODE_TEMPLATE) return false;
  const GumboElement& e = n.v.element;
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG)
    return e.tag == GUMBO_TAG_FOREIGNOBJECT || e.tag == GUMBO_TAG_DESC || e.tag == GUMBO_TAG_TITLE;
  if (e.tag_namespace == GUMBO_NAMESPACE_MATHML)
    return e.tag == GUMBO_TAG_MI || e.tag == GUMBO_TAG_MO || e.tag == GUMBO_TAG_MN || e.tag == GUMBO_TAG_MS ||
           e.tag == GUMBO_TAG_MTEXT || e.tag == GUMBO_TAG_ANNOTATION_XML;
  return false;
}

// Where the first bogus comment opened by `neutra` under an integration point starts in
// `copia`, the text gumbo parsed; npos when there is none.
std::size_t primera_en_integracion(const GumboNode& documento, const std::string& copia, std::string_view neutra) {
  std::size_t primera = std::string::npos;
  recorrer(documento, [&](const GumboNode& n) {
    if (n.type != GUMBO_NODE_COMMENT || !n.parent || !punto_de_integracion(*n.parent)) return;
    const GumboStringPiece& o = n.v.text.original_text;
    if (o.data >= copia.data() && o.data < copia.data() + copia.size()) {
      const auto desde = static_cast<std::size_t>(o.data - copia.data());
      if (copia.compare(desde, neutra.size(), neutra) == 0) primera = std::min(primera, desde);
    }
  });
  return primera;
}

// gumbo aborts the process (an assertion in its table modes) on a CDATA section met while an
// integration point inside a table is the current node: "<table><svg><desc><![CDATA[a]]>b".
// A section there, as anywhere in foreign content, stands for its text alone, so each such
// section becomes that text escaped. They are found first to last by parsing a copy in which no
// section is one (each a bogus comment in its place, which leaves the tree before it as it
// was); past `kMaximo` of them, every section left stays a bogus comment.
std::string sin_cdata_peligroso(std::string fuente, const GumboOptions& opciones) {
  constexpr std::string_view abre = "<![CDATA[", neutra = "<![CDATX[";
  constexpr int kMaximo = 64;
  for (int hechos = 0; fuente.find(abre) != std::string::npos; ++hechos) {
    std::string copia = fuente;
    for (std::size_t p = copia.find(abre); p != std::string::npos; p = copia.find(abre, p + abre.size()))
      copia.replace(p, abre.size(), neutra);
    if (hechos == kMaximo) return copia;
    const Salida salida{std::move(copia), opciones};
    const std::size_t primera = primera_en_integracion(*salida.p->document, salida.texto, neutra);
    if (primera == std::string::npos) return fuente;
    const std::size_t desde = primera + abre.size();
    const std::size_t cierre = std::min(fuente.find("]]>", desde), fuente.size());
    std::string texto;
    for (char c : std::string_view(fuente).substr(desde, cierre - desde)) {
      if (c == '&')
        texto += "&amp;";
      else if (c == '<')
        texto += "&lt;";
      else
        texto += c;
    }
    fuente.replace(primera, std::min(cierre + 3, fuente.size()) - primera, texto);
  }
  return fuente;
}

NodoPtr documento_de(const Salida& salida, const std::vector<std::size_t>& noscripts) {
  NodoPtr doc = Nodo::documento();
  const GumboDocument& d = salida.p->document->v.document;
  if (d.has_doctype) {
    NodoPtr tipo = Nodo::doctype(d.name);
    tipo->publico = d.public_identifier;
    tipo->sistema = d.system_identifier;
    doc->agregar(tipo);
  }
  copiar_hijos(d.children, *doc, noscripts, salida.selects);
  return doc;
}

// The HTML elements of this tag whose start tags stand in the source, by source offset.
std::vector<const GumboElement*> elementos_de(const GumboNode& raiz, GumboTag tag) {
  std::vector<const GumboElement*> v;
  recorrer(raiz, [&](const GumboNode& n) {
    if (n.type != GUMBO_NODE_ELEMENT && n.type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = n.v.element;
    if (e.tag == tag && e.tag_namespace == GUMBO_NAMESPACE_HTML && e.original_tag.length > 0) v.push_back(&e);
  });
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->start_pos.offset < b->start_pos.offset; });
  return v;
}

// Where the raw text that begins at `desde` ends: at "</noscript" followed by white space,
// "/" or ">", in any case; the end of the input when there is none.
std::size_t fin_de_texto(std::string_view fuente, std::size_t desde) {
  constexpr std::string_view cierre = "</noscript";
  for (std::size_t i = fuente.find("</", desde); i != std::string_view::npos; i = fuente.find("</", i + 2)) {
    if (fuente.size() - i <= cierre.size()) break;
    if (!std::equal(cierre.begin(), cierre.end(), fuente.begin() + static_cast<std::ptrdiff_t>(i),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      continue;
    const char tras = fuente[i + cierre.size()];
    if (tras == ' ' || tras == '\t' || tras == '\n' || tras == '\f' || tras == '\r' || tras == '/' || tras == '>')
      return i;
  }
  return std::string_view::npos;
}

// Renames the `noscript` start tag at `inicio` (`largo` bytes) and the end tag of its raw
// text to `noframes`; answers where that raw text ends (the end of the input without one).
std::size_t renombrar(std::string& fuente, std::size_t inicio, std::size_t largo, std::vector<std::size_t>& noscripts) {
  fuente.replace(inicio + 1, 8, "noframes");
  noscripts.push_back(inicio);
  const std::size_t fin = fin_de_texto(fuente, inicio + largo);
  if (fin == std::string::npos) return fuente.size();
  fuente.replace(fin + 2, 8, "noframes");
  return fin;
}

// Every `noscript` of the scripting-off parse renamed at once, skipping those inside an earlier
// one's raw text, then parsed again: the result equals the one-at-a-time reading when each
// renamed tag became an element and no `noscript` element is left, since each parse decides
// a tag from the bytes before it. A frameset, where the two names are treated differently, is
// left to the one-at-a-time reading. None when the check fails.
NodoPtr de_una_vez(const GumboNode& primera, const std::string& fuente, const GumboOptions& opciones) {
  if (!elementos_de(primera, GUMBO_TAG_FRAMESET).empty()) return nullptr;
  std::string renombrada = fuente;
  std::vector<std::size_t> noscripts;
  std::size_t hasta = 0;
  for (const GumboElement* e : elementos_de(primera, GUMBO_TAG_NOSCRIPT))
    if (e->start_pos.offset >= hasta) hasta = renombrar(renombrada, e->start_pos.offset, e->original_tag.length, noscripts);
  // Raw text where markup was can put a CDATA section somewhere else: the slow way then.
  if (sin_cdata_peligroso(renombrada, opciones) != renombrada) return nullptr;
  const Salida salida{std::move(renombrada), opciones};
  const GumboNode& raiz = *salida.p->document;
  if (!elementos_de(raiz, GUMBO_TAG_NOSCRIPT).empty() || !elementos_de(raiz, GUMBO_TAG_FRAMESET).empty()) return nullptr;
  std::vector<std::size_t> hechos;
  for (const GumboElement* e : elementos_de(raiz, GUMBO_TAG_NOFRAMES)) hechos.push_back(e->start_pos.offset);
  for (std::size_t n : noscripts)
    if (!std::binary_search(hechos.begin(), hechos.end(), n)) return nullptr;
  return documento_de(salida, noscripts);
}

}  // namespace

NodoPtr analizar(std::string_view html) {
  const GumboOptions opciones = opciones_base();
  const Salida salida{sin_cdata_peligroso(std::string(html), opciones), opciones};
  return documento_de(salida, {});
}

// gumbo only parses with scripting off. Up to the first `noscript` start tag both readings
// agree; from there a browser with scripting on reads raw text up to "</noscript", as it does
// inside `noframes` with scripting off. So each such tag, first to last, is renamed
// `noframes` in a copy of the source (same length, so offsets hold) and the copy parsed again;
// the final tree gives those elements their own name back. All of them are tried at once
// first, which takes two parses where one at a time takes one more per `noscript`.
NodoPtr analizar_con_scripts(std::string_view html) {
  const GumboOptions opciones = opciones_base();
  std::string fuente = sin_cdata_peligroso(std::string(html), opciones);
  {
    const Salida primera{fuente, opciones};
    if (elementos_de(*primera.p->document, GUMBO_TAG_NOSCRIPT).empty()) return documento_de(primera, {});
    if (NodoPtr doc = de_una_vez(*primera.p->document, fuente, opciones)) return doc;
  }
  std::vector<std::size_t> noscripts;
  for (;;) {
    // A renamed `noscript` may put a later CDATA section elsewhere. Should its text move the
    // offsets kept so far (only in such a page), some `noscript` keeps the name `noframes`.
    fuente = sin_cdata_peligroso(std::move(fuente), opciones);
    const Salida salida{fuente, opciones};
    const auto quedan = elementos_de(*salida.p->document, GUMBO_TAG_NOSCRIPT);
    if (quedan.empty()) return documento_de(salida, noscripts);
    // Without an end tag the raw text runs to the end; the next parse then finds no more.
    renombrar(fuente, quedan.front()->start_pos.offset, quedan.front()->original_tag.length, noscripts);
  }
}

NodoPtr analizar_fragmento(std::string_view html) {
  GumboOptions opciones = opciones_base();
  opciones.fragment_context = GUMBO_TAG_BODY;
  opciones.fragment_namespace = GUMBO_NAMESPACE_HTML;
  const Salida salida{sin_cdata_peligroso(std::string(html), opciones), opciones};
  NodoPtr frag = Nodo::fragmento();
  // A fragment parse still builds an `html` element around the children.
  const GumboVector& raiz = salida.p->document->v.document.children;
  for (unsigned i = 0; i < raiz.length; ++i) {
    const auto* g = static_cast<const GumboNode*>(raiz.data[i]);
    if (g->type == GUMBO_NODE_ELEMENT && g->v.element.tag == GUMBO_TAG_HTML) copiar_hijos(g->v.element.children, *frag, {}, salida.selects);
  }
  return frag;
}

}  // namespace foreign_html
