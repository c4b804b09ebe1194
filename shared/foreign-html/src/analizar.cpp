// gumbo's tree is copied into ours and freed at once: gumbo's nodes are immutable arenas.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "foreign_html/arbol.hpp"
#include "profundidad.hpp"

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
// no walk of our tree can exhaust the stack on hostile markup, and gumbo's time stays linear.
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

// A foreign element that gumbo read under another name: the offset of its start tag, its name.
struct Renombrado {
  std::size_t pos;
  std::string_view nombre;
};

// Where the element renamed at `pos` stands or would stand in `v`, sorted by offset.
std::vector<Renombrado>::const_iterator donde(const std::vector<Renombrado>& v, std::size_t pos) {
  return std::lower_bound(v.begin(), v.end(), pos, [](const Renombrado& r, std::size_t p) { return r.pos < p; });
}

// Iterative, since gumbo's tree may be as deep as its input. A `noframes` element whose start
// tag stands at one of `noscripts` was written as `noscript`, and an unknown element whose start
// tag stands at one of `renombrados` (by offset) under that name: both get that name back.
void copiar_hijos(const GumboVector& raiz, Nodo& destino, const std::vector<std::size_t>& noscripts,
                  const std::vector<Renombrado>& renombrados) {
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
        const auto prestado = donde(renombrados, e.start_pos.offset);
        const bool era_otro = e.tag == GUMBO_TAG_UNKNOWN && e.original_tag.length > 0 &&
                              prestado != renombrados.end() && prestado->pos == e.start_pos.offset;
        NodoPtr n = Nodo::elemento(era_noscript ? "noscript"
                                   : era_otro   ? std::string(prestado->nombre)
                                                : nombre_de(e),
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

// Where `buscada` (ASCII lower case, opening with "<") first stands in `texto`, in any ASCII
// case. Every page is searched so: the "<" is found by a memchr-like scan and the rest folded
// by hand, as a locale's tolower costs a call per byte.
std::size_t buscar_sin_caso(std::string_view texto, std::string_view buscada) {
  const auto igual = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; };
  for (std::size_t i = texto.find('<'); i != std::string_view::npos && texto.size() - i >= buscada.size();
       i = texto.find('<', i + 1))
    if (std::equal(buscada.begin() + 1, buscada.end(), texto.begin() + static_cast<std::ptrdiff_t>(i) + 1, igual))
      return i;
  return std::string_view::npos;
}

// The names gumbo's choice of insertion mode reads without their namespace, each with names of
// its length, unknown to gumbo, that a foreign element so named may borrow.
struct Prestado {
  std::string_view nombre;
  GumboTag tag;
  std::array<std::string_view, 3> neutros;
};
constexpr std::array<Prestado, 5> kPrestados{{
    {"select", GUMBO_TAG_SELECT, {"sel3ct", "s3lect", "se1ect"}},
    {"td", GUMBO_TAG_TD, {"t0", "t9", "q0"}},
    {"th", GUMBO_TAG_TH, {"t8", "q8", "q7"}},
    {"head", GUMBO_TAG_HEAD, {"he4d", "h3ad", "hea9"}},
    {"html", GUMBO_TAG_HTML, {"htm1", "h7ml", "ht9l"}},
}};

// The end tags after which gumbo chooses the insertion mode again (and a table start tag, which
// may close a table), each with a name of its length that no tag has.
constexpr std::array<std::array<std::string_view, 2>, 2> kReelegir{{{"template", "templat3"}, {"table", "tabl3"}}};

// A start or end tag by the offset of its "<": with one of the borrowed names (`cual`), or
// one of those end tags (`cual` past them).
struct EtiquetaPrestada {
  std::size_t pos;
  bool cierre;
  std::size_t cual;
};

// From `desde` on in the lower-cased source, the start and end tags named `select` and the end
// tags of the other borrowed names; from `reelegir` on, the tags that may choose the insertion
// mode again.
std::vector<EtiquetaPrestada> etiquetas_prestadas(std::string_view fuente, std::size_t desde, std::size_t reelegir) {
  constexpr std::string_view fin_de_nombre = "\t\n\f\r />";
  std::vector<EtiquetaPrestada> v;
  for (std::size_t cual = 0; cual < kPrestados.size() + kReelegir.size(); ++cual) {
    const bool prestado = cual < kPrestados.size();
    const std::string_view nombre = prestado ? kPrestados[cual].nombre : kReelegir[cual - kPrestados.size()][0];
    for (std::size_t i = fuente.find(nombre, prestado ? desde : reelegir); i != std::string_view::npos;
         i = fuente.find(nombre, i + nombre.size())) {
      const bool cierre = i >= 2 && fuente.substr(i - 2, 2) == "</";
      const bool abre = cual == 0 || cual == kPrestados.size() + 1;  // `select`, `table`
      if (!cierre && (!abre || i == 0 || fuente[i - 1] != '<')) continue;
      // Without its next character a name is not over, and at the end of the input no tag is.
      if (i + nombre.size() >= fuente.size() || fin_de_nombre.find(fuente[i + nombre.size()]) == std::string_view::npos)
        continue;
      v.push_back({i - (cierre ? 2 : 1), cierre, cual});
    }
  }
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
  return v;
}

// gumbo aborts the process (an assertion as it closes a select, a cell or the body) when an
// SVG or MathML element named `select`, `td`, `th`, `head` or `html` is open as it chooses the
// insertion mode again: it reads the tag name alone, takes that element for an HTML one and
// pops the stack looking for what is not there, as in "<table><svg><select><desc><select><td>"
// or "<table><svg><td><desc><template></template></table>". Foreign content knows none of
// these, so each such start tag is renamed in the source to a name of the same length that no
// tag has and the source never writes, as is each end tag that closes one; the copied tree
// gives those elements their name back.
// The `select` tags are judged first to last, each by reading the source before it (as renamed
// so far) followed by the tag under the new name: no such element is open in that reading and
// it matches the final one up to the tag, so what gumbo does with the new name there, make a
// foreign element or close a renamed one, is what the tag does. The other names only matter
// where the mode is chosen again, around an HTML select or a template or table being closed:
// those met there are renamed and the tags after the first of them judged again; their end
// tags are judged as a select's.
// Only a page with foreign content and a table, `head` or `html` after it can need this. The
// readings together cover at most as much text as 8 parses of the page and 1 MiB; past that,
// every select tag left is renamed but the end tag of a select kept, and the tags that choose
// the mode again are renamed too, which keeps the process alive and reads those selects as
// unknown elements and those templates and tables as left open.
std::string sin_nombres_prestados(std::string fuente, const GumboOptions& opciones,
                                  std::vector<Renombrado>& renombrados) {
  const std::size_t desde = std::min(buscar_sin_caso(fuente, "<svg"), buscar_sin_caso(fuente, "<math"));
  if (desde == std::string::npos) return fuente;
  const std::string bajo = minusculas(fuente);
  const std::size_t cabeza = std::min(bajo.find("<head", desde), bajo.find("<html", desde));
  if (bajo.find("<table") == std::string::npos && cabeza == std::string::npos) return fuente;
  // No mode chosen again before some such foreign element can be open matters.
  const std::size_t reelegir = std::min({bajo.find("<td", desde), bajo.find("<th", desde), cabeza});
  const std::vector<EtiquetaPrestada> etiquetas = etiquetas_prestadas(bajo, desde, reelegir);
  const auto nombre_de_etiqueta = [](std::size_t cual) {
    return cual < kPrestados.size() ? kPrestados[cual].nombre : kReelegir[cual - kPrestados.size()][0];
  };
  std::array<std::string_view, kPrestados.size()> neutro;
  for (std::size_t cual = 0; cual < kPrestados.size(); ++cual) {
    neutro[cual] = kPrestados[cual].neutros[0];
    for (std::string_view n : kPrestados[cual].neutros) {
      if (bajo.find("<" + std::string(n)) == std::string::npos &&
          bajo.find("/" + std::string(n)) == std::string::npos) {
        neutro[cual] = n;
        break;
      }
    }
  }
  // Where the first element renamed from each name starts: only a renamed element can be
  // closed, and an end tag never makes one.
  std::array<std::size_t, kPrestados.size()> primer_renombrado;
  const auto recalcular = [&] {
    primer_renombrado.fill(std::string::npos);
    for (const Renombrado& r : renombrados)
      for (std::size_t c = 0; c < kPrestados.size(); ++c)
        if (r.nombre == kPrestados[c].nombre) primer_renombrado[c] = std::min(primer_renombrado[c], r.pos);
  };
  recalcular();
  const auto nombre_en = [&](std::size_t pos, bool cierre, std::size_t cual, std::string_view nombre) {
    fuente.replace(pos + (cierre ? 2 : 1), nombre_de_etiqueta(cual).size(), nombre);
  };
  const auto renombrado = [&](std::size_t pos) {
    const auto r = donde(renombrados, pos);
    return r != renombrados.end() && r->pos == pos;
  };
  const auto anotar = [&](std::size_t pos, std::string_view nombre) {
    renombrados.insert(donde(renombrados, pos), {pos, nombre});
    for (std::size_t c = 0; c < kPrestados.size(); ++c)
      if (nombre == kPrestados[c].nombre) primer_renombrado[c] = std::min(primer_renombrado[c], pos);
  };
  // Whether an SVG or MathML element may be open at `visto`, as the last reading found it: with
  // none open and no `svg` or `math` start tag since, no tag can be foreign, close a foreign
  // element or have one around it, and its reading is spared.
  std::vector<std::size_t> ajenos;
  for (std::string_view a : {"<svg", "<math"})
    for (std::size_t p = bajo.find(a, desde); p != std::string::npos; p = bajo.find(a, p + 1)) ajenos.push_back(p);
  std::sort(ajenos.begin(), ajenos.end());
  bool ajeno = true;
  std::size_t visto = 0;
  std::size_t presupuesto = 8 * fuente.size() + (std::size_t{1} << 20);
  bool ultima_renombrada = false;  // the last `select` start tag
  for (std::size_t i = 0; i < etiquetas.size();) {
    const auto [pos, cierre, cual] = etiquetas[i++];
    const bool reelige = cual >= kPrestados.size();
    if (cierre && !reelige && primer_renombrado[cual] > pos) continue;
    if (!ajeno &&
        std::lower_bound(ajenos.begin(), ajenos.end(), visto) == std::lower_bound(ajenos.begin(), ajenos.end(), pos)) {
      if (cual == 0 && !cierre) ultima_renombrada = false;
      continue;
    }
    const bool agotado = presupuesto < pos;
    if (agotado && reelige) {
      nombre_en(pos, cierre, cual, kReelegir[cual - kPrestados.size()][1]);
      continue;
    }
    bool extranjera = agotado && cual == 0 && (!cierre || ultima_renombrada);
    std::vector<std::pair<std::size_t, std::size_t>> alrededor;  // foreign td, th, head, html: offset, which
    const auto rodear = [&](const GumboNode& n) {
      for (const GumboNode* a = n.parent; a; a = a->parent) {
        if (a->type != GUMBO_NODE_ELEMENT || a->v.element.tag_namespace == GUMBO_NAMESPACE_HTML ||
            a->v.element.original_tag.length == 0 || renombrado(a->v.element.start_pos.offset))
          continue;
        for (std::size_t c = 1; c < kPrestados.size(); ++c)
          if (a->v.element.tag == kPrestados[c].tag) alrededor.emplace_back(a->v.element.start_pos.offset, c);
      }
    };
    if (!agotado) {
      presupuesto -= pos;
      // A table start tag is read as the end tag, which closes whatever table it may close.
      const std::string prueba = fuente.substr(0, pos) + (cierre || reelige ? "</" : "<") +
                                 std::string(reelige ? nombre_de_etiqueta(cual) : neutro[cual]) + ">";
      const Lectura lectura{prueba, opciones};
      // What a table start tag leaves open is not what the end tag read in its place leaves.
      const bool sigue = !reelige || cierre;
      if (sigue) {
        ajeno = false;
        visto = pos;
      }
      recorrer(*lectura.p->document, [&](const GumboNode& n) {
        if (n.type != GUMBO_NODE_ELEMENT && n.type != GUMBO_NODE_TEMPLATE) return;
        const GumboElement& e = n.v.element;
        // Popped only at the end of the input: still open after the tag.
        if (sigue && e.tag_namespace != GUMBO_NAMESPACE_HTML && e.end_pos.offset >= prueba.size()) ajeno = true;
        if (e.original_tag.length == 0) return;
        const bool cerrado_aqui = e.original_end_tag.length > 0 && e.original_end_tag.data == prueba.data() + pos;
        if (reelige) {
          if (cerrado_aqui && e.tag_namespace == GUMBO_NAMESPACE_HTML) rodear(n);
          return;
        }
        if (cierre) {
          // gumbo gives the end tag to every element it pops for it; the renamed one is popped last.
          if (e.tag_namespace != GUMBO_NAMESPACE_HTML && cerrado_aqui && renombrado(e.start_pos.offset))
            extranjera = true;
          return;
        }
        if (e.start_pos.offset != pos) return;
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML)
          extranjera = true;
        else
          rodear(n);
      });
    }
    if (!alrededor.empty()) {
      std::size_t primero = pos;
      for (const auto& [p, c] : alrededor) {
        nombre_en(p, false, c, neutro[c]);
        anotar(p, kPrestados[c].nombre);
        primero = std::min(primero, p);
      }
      // What followed the first of them may read otherwise now: judged again from their own
      // names (in lower case, as gumbo reads any).
      std::size_t j = 0;
      while (j < etiquetas.size() && etiquetas[j].pos <= primero) ++j;
      for (std::size_t k = j; k < i; ++k) {
        const EtiquetaPrestada& e = etiquetas[k];
        const std::size_t nombre = e.pos + (e.cierre ? 2 : 1);
        nombre_en(e.pos, e.cierre, e.cual, std::string_view(bajo).substr(nombre, nombre_de_etiqueta(e.cual).size()));
      }
      std::erase_if(renombrados,
                    [&](const Renombrado& r) { return r.pos > primero && r.nombre == kPrestados[0].nombre; });
      recalcular();
      ultima_renombrada = false;
      for (std::size_t k = 0; k < j; ++k)
        if (etiquetas[k].cual == 0 && !etiquetas[k].cierre) ultima_renombrada = renombrado(etiquetas[k].pos);
      i = j;
      ajeno = true;
      continue;
    }
    if (cual == 0 && !cierre) ultima_renombrada = extranjera;
    if (!extranjera || reelige) continue;
    nombre_en(pos, cierre, cual, neutro[cual]);
    if (!cierre) anotar(pos, kPrestados[cual].nombre);
  }
  return fuente;
}

// A reading of `fuente` that cannot abort: `texto` is what gumbo read, as long as `fuente`,
// and `renombrados` the elements that borrowed a name in it.
struct Salida {
  std::vector<Renombrado> renombrados;
  std::string texto;
  Lectura lectura;
  const GumboOutput* p;
  Salida(std::string fuente, const GumboOptions& opciones)
      : texto(sin_nombres_prestados(std::move(fuente), opciones, renombrados)),
        lectura(texto, opciones),
        p(lectura.p) {}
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
  copiar_hijos(d.children, *doc, noscripts, salida.renombrados);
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
  const Salida salida{sin_cdata_peligroso(acotar_profundidad(std::string(html), PROFUNDIDAD_MAXIMA), opciones),
                      opciones};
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
  std::string fuente = sin_cdata_peligroso(acotar_profundidad(std::string(html), PROFUNDIDAD_MAXIMA), opciones);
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
  const Salida salida{sin_cdata_peligroso(acotar_profundidad(std::string(html), PROFUNDIDAD_MAXIMA), opciones),
                      opciones};
  NodoPtr frag = Nodo::fragmento();
  // A fragment parse still builds an `html` element around the children.
  const GumboVector& raiz = salida.p->document->v.document.children;
  for (unsigned i = 0; i < raiz.length; ++i) {
    const auto* g = static_cast<const GumboNode*>(raiz.data[i]);
    if (g->type == GUMBO_NODE_ELEMENT && g->v.element.tag == GUMBO_TAG_HTML)
      copiar_hijos(g->v.element.children, *frag, {}, salida.renombrados);
  }
  return frag;
}

}  // namespace foreign_html
