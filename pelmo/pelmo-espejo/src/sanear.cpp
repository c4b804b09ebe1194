// The mirror's sanitizer and attribute policy, run by foreign-html's sanitizer walk. Unlike
// the projection's list it keeps SVG drawings and inline styles, which mirrored designs are
// made of, and judges names lower-cased so that `linearGradient` and `viewBox` match.
#include <algorithm>

#include "base/espacios.hpp"
#include "foreign_html/sanear.hpp"
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_espejo::dom {

namespace {

// Decides which elements, attributes, URLs and style declarations of mirrored HTML survive, by
// tables of names. sanear hands the tree to the foreign_html walk with one shared policy, which
// sorts elements by QUITADOS and then GUARDADOS and puts attributes through atributo_permitido.
// From there URL attributes go to url_segura, which judges the scheme on text normalized by
// url_limpia, and style goes to estilo_seguro, which rebuilds the value from the declarations it
// accepts. Names are lower-cased before an exact lookup, so a table entry with a capital letter
// would never match.
constexpr std::string_view QUITADOS[] = {
    "script",   "style",       "iframe",         "frame",         "frameset", "object",   "embed",  "applet",
    "link",     "meta",        "base",           "form",          "input",    "button",   "textarea", "select",
    "option",   "template",    "noscript",       "math",          "foreignobject", "portal", "dialog", "animate",
    "animatemotion", "animatetransform", "set", "handler", "listener"};

// An element in neither table gets Desenvuelto instead of Queda, so a further tag has to be listed
// here to stay an element.
constexpr std::string_view GUARDADOS[] = {
    "a",      "abbr",     "b",       "bdi",     "bdo",       "blockquote", "br",       "cite",     "code",
    "del",    "dfn",      "em",      "h1",      "h2",        "h3",         "h4",       "h5",       "h6",
    "hr",     "i",        "img",     "ins",     "kbd",       "li",         "mark",     "ol",       "p",
    "picture", "pre",     "q",       "s",       "samp",      "small",      "source",   "span",     "strong",
    "sub",    "sup",      "time",    "u",       "ul",        "var",        "wbr",      "figure",   "figcaption",
    "div",    "dl",       "dt",      "dd",      "table",     "thead",      "tbody",    "tfoot",    "tr",
    "td",     "th",       "caption", "font",    "svg",       "g",          "path",     "circle",   "rect",
    "line",   "polyline", "polygon", "ellipse", "defs",      "title",      "desc",     "use",      "symbol",
    "lineargradient", "radialgradient", "stop", "clippath", "mask", "text", "tspan"};

// Names outside this list are dropped, save those with the data- and aria- prefixes, which
// atributo_permitido lets through earlier. A prefixed name is listed with its colon.
constexpr std::string_view PERMITIDOS[] = {
    "class",   "id",       "style",  "title",   "lang",    "dir",     "role",     "href",   "target",
    "rel",     "src",      "srcset", "sizes",   "alt",     "width",   "height",   "loading", "decoding",
    "datetime", "cite",    "colspan", "rowspan", "align",  "color",   "face",     "start",  "reversed",
    "type",    "d",        "viewbox", "fill",   "stroke",  "stroke-width", "stroke-linecap", "stroke-linejoin",
    "fill-rule", "clip-rule", "opacity", "fill-opacity", "stroke-opacity", "x", "y", "x1", "y1", "x2", "y2",
    "cx",      "cy",       "r",      "rx",      "ry",      "points",  "transform", "xmlns", "xlink:href",
    "preserveaspectratio", "offset", "stop-color", "stop-opacity", "gradientunits", "gradienttransform",
    "focusable", "clip-path", "mask", "font-size", "text-anchor"};

// Sought anywhere in a lower-cased declaration, not just at its start. The backslash is listed
// because CSS escapes can spell a word without showing it.
constexpr std::string_view ESTILOS_PROHIBIDOS[] = {
    "expression(", "javascript:", "vbscript:", "behavior", "-moz-binding", "@import", "\\", "</",
    "url(data:text", "url(\"data:text", "url('data:text"};

// Pins the table sizes: adding or removing an entry fails the build until its count here is
// changed too.
static_assert(std::size(QUITADOS) == 29 && std::size(GUARDADOS) == 79 && std::size(PERMITIDOS) == 66 &&
              std::size(ESTILOS_PROHIBIDOS) == 11);

}  // namespace

std::string url_limpia(std::string_view url) {
  std::string r;
  while (!url.empty()) {
    const base::Escalar e = base::leer_escalar(url);
    url.remove_prefix(e.largo);
    // Dropped wherever they stand, not only at the ends, so a scheme broken by a tab between
    // "Java" and "Script:" still comes out as "javascript:".
    if (base::es_espacio_unicode(e.valor) || e.valor <= 0x1F || (e.valor >= 0x7F && e.valor <= 0x9F)) continue;
    if (e.valor < 0x80) r += static_cast<char>(e.valor >= 'A' && e.valor <= 'Z' ? e.valor - 'A' + 'a' : e.valor);
    else r += "\xEF\xBF\xBD";  // the scheme tests look at ASCII only
  }
  return r;
}

namespace {

// The first blank-separated word of each comma-separated candidate (empty for a blank one).
std::vector<std::string_view> urls_de_candidatos(std::string_view valor) {
  std::vector<std::string_view> v;
  for (;;) {
    // A comma inside a data: URL splits it as well, but the first part still begins with data:,
    // which url_segura refuses for srcset.
    const std::size_t coma = valor.find(',');
    std::string_view c = recortar_ascii(valor.substr(0, coma));
    const std::size_t blanco = std::find_if(c.begin(), c.end(), es_blanco_ascii) - c.begin();
    // Only the URL is judged, so the descriptor is cut off: "a.png 1x, b.png 2x" gives "a.png" and
    // "b.png".
    v.push_back(c.substr(0, blanco));
    if (coma == std::string_view::npos) return v;
    valor.remove_prefix(coma + 1);
  }
}

const foreign_html::Politica& politica() {
  // Built on first use and shared by later calls. The callbacks capture nothing, so no state
  // passes from one document to the next.
  static const foreign_html::Politica p{
      [](const Nodo& e) {
        const std::string n = minusculas_ascii(e.nombre);
        // The removal table is asked first, so a name listed in both tables would be removed.
        if (en(QUITADOS, n)) return foreign_html::Destino::Quitado;
        return en(GUARDADOS, n) ? foreign_html::Destino::Queda : foreign_html::Destino::Desenvuelto;
      },
      [](Atributo& a) {
        auto permitido = atributo_permitido(a);
        // The value is written back because for style it can hold fewer declarations than the
        // original.
        if (permitido) a.valor = std::move(permitido->valor);
        return permitido.has_value();
      }};
  return p;
}

}  // namespace

void sanear(Nodo& nodo) { foreign_html::sanear(nodo, politica()); }

bool url_segura(std::string_view url, std::string_view nombre) {
  const std::string u = url_limpia(url);
  if (u.starts_with("javascript:") || u.starts_with("vbscript:")) return false;
  // Data URLs pass only in src, and only for images other than SVG, since SVG can carry script:
  // data:image/png is accepted in src and refused in href.
  if (u.starts_with("data:")) return nombre == "src" && u.starts_with("data:image/") && !u.starts_with("data:image/svg");
  // Only references within the same document pass here, such as "#icon".
  if (nombre == "xlink:href") return u.starts_with("#");
  return true;
}

std::string estilo_seguro(std::string_view valor) {
  std::string r;
  for (;;) {
    const std::size_t fin = valor.find(';');
    const std::string_view d = base::recortar_espacios(valor.substr(0, fin));
    const std::string baja = minusculas_ascii(d);
    // One forbidden stretch drops its whole declaration and leaves the rest: "color: red;
    // behavior: x; width: 1px" becomes "color: red; width: 1px".
    if (!d.empty() && std::none_of(std::begin(ESTILOS_PROHIBIDOS), std::end(ESTILOS_PROHIBIDOS),
                                   [&](std::string_view p) { return baja.find(p) != std::string::npos; }))
      (r += r.empty() ? "" : "; ") += d;
    if (fin == std::string_view::npos) return r;
    valor.remove_prefix(fin + 1);
  }
}

std::optional<Atributo> atributo_permitido(const Atributo& a) {
  const std::string_view prefijo = foreign_html::prefijo(a);
  const std::string nombre = prefijo.empty() ? minusculas_ascii(a.nombre)
                                             : minusculas_ascii(prefijo) + ":" + minusculas_ascii(a.nombre);
  // Refuses event handlers such as onclick, whatever the tables below say.
  if (nombre.size() >= 2 && nombre.starts_with("on")) return std::nullopt;
  if (nombre.starts_with("data-") || nombre.starts_with("aria-")) return a;
  if (!en(PERMITIDOS, nombre)) return std::nullopt;
  if (nombre == "src" || nombre == "href" || nombre == "cite" || nombre == "xlink:href")
    return url_segura(a.valor, nombre) ? std::optional(a) : std::nullopt;
  if (nombre == "srcset") {
    // One refused candidate drops the whole attribute, while a blank candidate passes.
    for (std::string_view u : urls_de_candidatos(a.valor))
      if (!url_segura(u, nombre)) return std::nullopt;
    return a;
  }
  if (nombre == "style") {
    std::string seguro = estilo_seguro(a.valor);
    // With no declaration left, the attribute goes away instead of staying empty.
    if (seguro.empty()) return std::nullopt;
    Atributo r = a;
    r.valor = std::move(seguro);
    return r;
  }
  return a;
}

bool elemento_quitado(const Nodo& e) { return en(QUITADOS, minusculas_ascii(e.nombre)); }

// Text the serializer writes unescaped would come out as markup.
bool contenido_editable(const Nodo& e) {
  const std::string n = minusculas_ascii(e.nombre);
  return !en(QUITADOS, n) && !foreign_html::texto_crudo(n, foreign_html::Scripts::Encendidos);
}

}  // namespace pelmo_espejo::dom
