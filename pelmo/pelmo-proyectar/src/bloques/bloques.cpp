/*
 * Turns the list of a blocks field into one HTML fragment by string concatenation. Control runs
 * from html, which numbers the elements, to uno, which finds the block's kind and variant, builds
 * the opening tag and calls the matching writer from the ESCRITORES table. The writers read their
 * keys through texto, so a missing, non-string or blank key counts as absent everywhere, and they
 * escape plain text as they place it. Media addresses, Markdown and link resolution come from the
 * caller's Entorno. Nothing is kept between blocks, so each one depends only on its table, its
 * position and that Entorno.
 */
#include "pelmo_proyectar/bloques.hpp"

#include <array>
#include <cstdint>

#include "foreign_html/sanear.hpp"
#include "pelmo_core/bloques.hpp"
#include "pelmo_core/medios.hpp"
#include "pelmo_proyectar/markdown.hpp"

namespace pelmo_proyectar::bloques {

namespace {

using pelmo_core::modelo::Lista;
using pelmo_core::modelo::Valor;

// Zero-width characters such as U+200B are not in the set, so a text made of one of them counts as
// not empty.
bool es_espacio(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` and its length in bytes (texts from TOML are valid UTF-8).
std::pair<char32_t, std::size_t> punto_en(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length, and 0x7F >> n keeps its payload bits. For C2 A0, n is 2,
  // the mask 0x1F leaves 2, and (2 << 6) | 0x20 gives U+00A0.
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Returns a view into the same characters, so the result lives no longer than the text passed in.
std::string_view recortar(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = punto_en(s, 0);
    if (!es_espacio(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Walks back over continuation bytes (10xxxxxx) to the start of the last code point. With "a"
    // followed by C2 A0, i goes from 2 to 1, U+00A0 is read there and both bytes are dropped
    // together.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    if (!es_espacio(punto_en(s, i).first)) break;
    s.remove_suffix(s.size() - i);
  }
  return s;
}

// A missing key or a value that is not a list gives an empty result, and elements that are not
// tables are skipped, so the size counts tables only.
std::vector<Tabla> tablas_de(const Tabla& tabla, std::string_view clave) {
  std::vector<Tabla> r;
  auto it = tabla.find(clave);
  if (it == tabla.end()) return r;
  if (const Lista* lista = it->second.como<Lista>())
    for (const Valor& v : *lista)
      if (const Tabla* t = v.como<Tabla>()) r.push_back(*t);
  return r;
}

// `<{etiqueta}>{esc(text)}</...>`-style pieces from an optional text key.
std::string envuelto(const Tabla& t, std::string_view clave, std::string_view antes, std::string_view despues) {
  auto x = texto(t, clave);
  return x ? std::string(antes) + esc(*x) + std::string(despues) : std::string();
}

std::string escapado(const Tabla& t, std::string_view clave) { return esc(texto(t, clave).value_or("")); }

// The converted Markdown is already HTML and goes in unescaped; escaping it would show its tags as
// text.
std::string md(const Tabla& t, std::string_view clave, const Entorno& e) {
  auto x = texto(t, clave);
  return x ? e.markdown(*x) : std::string();
}

// Borrows the table and the Entorno by reference, so it must not outlive the call to uno that
// creates it.
struct Bloque {
  const Tabla& t;
  std::size_t posicion;
  const Entorno& e;
  std::string abre;  // the opening tag
};

std::string hero(const Bloque& b, std::string_view variante) {
  // The variant changes only the picture's class here; the order of picture and text stays the
  // same, and the rest of the difference is left to the stylesheet.
  const bool fondo = variante == "background";
  return b.abre + b.e.img(b.t, fondo ? "pb-fondo" : "pb-hero-imagen", false) + "<div class=\"pb-hero-texto\">" +
         b.e.titulo(b.t, "title") + envuelto(b.t, "subtitle", "<p class=\"pb-bajada\">", "</p>") + b.e.boton(b.t) +
         "</div></section>";
}

std::string texto_bloque(const Bloque& b, std::string_view) {
  return b.abre + b.e.titulo(b.t, "heading") + "<div class=\"pb-prosa\">" + md(b.t, "body", b.e) + "</div></section>";
}

std::string imagen(const Bloque& b, std::string_view) {
  return b.abre + b.e.img(b.t, "pb-foto", true) + envuelto(b.t, "caption", "<figcaption>", "</figcaption>") +
         "</figure>";
}

std::string galeria(const Bloque& b, std::string_view) {
  std::string r = b.abre + b.e.titulo(b.t, "heading") + "<div class=\"pb-rejilla\">";
  for (const Tabla& it : items(b.t)) {
    auto imagen = texto(it, "image");
    r += "<figure class=\"pb-pieza\"><a href=\"" + (imagen ? esc(b.e.medio(*imagen)) : std::string()) + "\">" +
         b.e.img(it, "pb-foto", true) + "</a>" + envuelto(it, "caption", "<figcaption>", "</figcaption>") + "</figure>";
  }
  return r + "</div></section>";
}

std::string tarjetas(const Bloque& b, std::string_view) {
  std::string r = b.abre + b.e.titulo(b.t, "heading") + "<ul class=\"pb-tarjetas\">";
  for (const Tabla& it : items(b.t)) {
    std::string nombre = escapado(it, "title");
    // The title is already escaped at this point, so the link is wrapped around it without
    // escaping it again.
    if (auto enlace = texto(it, "link")) nombre = "<a href=\"" + esc(b.e.url(*enlace)) + "\">" + nombre + "</a>";
    r += "<li class=\"pb-tarjeta\">" + b.e.img(it, "pb-foto", true) + "<div class=\"pb-tarjeta-texto\"><h3>" + nombre +
         "</h3>" + envuelto(it, "text", "<p>", "</p>") + "</div></li>";
  }
  return r + "</ul></section>";
}

std::string carrusel(const Bloque& b, std::string_view) {
  const std::vector<Tabla> diapositivas = items(b.t);
  const std::string n = std::to_string(diapositivas.size());
  std::string r =
      b.abre + b.e.titulo(b.t, "heading") +
      "<div class=\"pb-pista\" tabindex=\"0\" role=\"region\" aria-roledescription=\"carousel\" aria-label=\"" +
      (texto(b.t, "heading") ? escapado(b.t, "heading") : "carousel") + "\">";
  // Counts from 1 because the number is shown in the label: three slides read "1 / 3", "2 / 3" and
  // "3 / 3". The first slide is visible at once, so only those with i > 1 load lazily.
  for (std::size_t i = 1; i <= diapositivas.size(); ++i) {
    const Tabla& it = diapositivas[i - 1];
    auto titulo = texto(it, "title");
    auto cuerpo = texto(it, "text");
    std::string pie;
    if (titulo || cuerpo)
      pie = "<figcaption>" + (titulo ? "<strong>" + esc(*titulo) + "</strong> " : std::string()) +
            esc(cuerpo.value_or("")) + "</figcaption>";
    r += "<figure class=\"pb-diapositiva\" aria-label=\"" + std::to_string(i) + " / " + n + "\">" +
         b.e.img(it, "pb-foto", i > 1) + pie + "</figure>";
  }
  return r + "</div></section>";
}

std::string columnas(const Bloque& b, std::string_view) {
  std::string r = b.abre + b.e.titulo(b.t, "heading") + "<div class=\"pb-columnas\">";
  for (const Tabla& it : items(b.t))
    r += "<div class=\"pb-columna\">" + b.e.img(it, "pb-foto", true) + "<div class=\"pb-prosa\">" +
         md(it, "body", b.e) + "</div></div>";
  return r + "</div></section>";
}

std::string cita(const Bloque& b, std::string_view) {
  return b.abre + "<blockquote><p>" + escapado(b.t, "text") + "</p></blockquote>" +
         envuelto(b.t, "author", "<figcaption>", "</figcaption>") + "</figure>";
}

std::string preguntas(const Bloque& b, std::string_view) {
  std::string r = b.abre + b.e.titulo(b.t, "heading");
  for (const Tabla& it : items(b.t))
    r += "<details class=\"pb-pregunta\"><summary>" + escapado(it, "question") + "</summary><div class=\"pb-prosa\">" +
         md(it, "answer", b.e) + "</div></details>";
  return r + "</section>";
}

std::string llamada(const Bloque& b, std::string_view) {
  return b.abre + b.e.titulo(b.t, "title") + envuelto(b.t, "text", "<p>", "</p>") + b.e.boton(b.t) + "</section>";
}

std::string campo(const Tabla& it) {
  const std::string nombre = escapado(it, "name");
  auto req = it.find("required");
  // Null both when the key is absent and when its value is not a boolean, so a text "true" does
  // not make the field required.
  const bool* si = req == it.end() ? nullptr : req->second.como<bool>();
  const std::string requerido = si && *si ? " required" : "";
  const std::string_view tipo = texto(it, "type").value_or("text");
  // A textarea is an element of its own; other type names become the input's type attribute,
  // escaped but not checked against a list here.
  const std::string control = tipo == "textarea"
                                  ? "<textarea name=\"" + nombre + "\" rows=\"5\"" + requerido + "></textarea>"
                                  : "<input type=\"" + esc(tipo) + "\" name=\"" + nombre + "\"" + requerido + ">";
  return "<label class=\"pb-campo\"><span>" + escapado(it, "label") + "</span>" + control + "</label>";
}

std::string formulario(const Bloque& b, std::string_view) {
  auto id = texto(b.t, "id");
  // Without an `id` the form is named by its position: the third element of the list gives
  // "form-3", so moving the block changes the name. This fallback goes only into the hidden
  // form_id field, since abrir writes an id attribute only from the block's own key.
  const std::string identificador = id ? std::string(*id) : "form-" + std::to_string(b.posicion);
  std::string campos;
  for (const Tabla& it : tablas_de(b.t, "fields")) campos += campo(it);
  // Here envuelto builds an attribute instead of an element; it works because esc also replaces
  // double quotes.
  const std::string aviso = envuelto(b.t, "sent", " data-pelmo-ok=\"", "\"");
  const std::string guion =
      b.e.formularios ? "<script src=\"" + esc(*b.e.formularios) + "\" defer></script>" : std::string();
  return b.abre + b.e.titulo(b.t, "heading") + "<form data-pelmo-form method=\"post\" action=\"" +
         esc(b.e.url(texto(b.t, "action").value_or("/forms"))) + "\"" + aviso +
         "><input type=\"hidden\" name=\"form_id\" value=\"" + esc(identificador) + "\">" + campos +
         "<button type=\"submit\" class=\"pb-boton\">" + escapado(b.t, "button") + "</button></form>" + guion +
         "</section>";
}

std::string html_crudo(const Bloque& b, std::string_view) {
  // Sanitized rather than escaped, since the markup in this key is meant to be interpreted.
  return b.abre + foreign_html::sanear(texto(b.t, "html").value_or("")) + "</div>";
}

// The writers share one signature so that the table can hold them; those that ignore the variant
// leave the parameter unnamed.
struct Escritor {
  std::string_view clase, etiqueta;
  std::string (*escribir)(const Bloque&, std::string_view variante);
};

// The element named here is opened by abrir but closed by the writer, so the two must agree: cita
// ends with a figure, html_crudo with a div. A new kind needs a row here as well as an entry in
// pelmo_core, or uno writes nothing for it.
constexpr std::array<Escritor, 12> ESCRITORES{{
    {"hero", "section", hero},
    {"text", "section", texto_bloque},
    {"image", "figure", imagen},
    {"gallery", "section", galeria},
    {"cards", "section", tarjetas},
    {"carousel", "section", carrusel},
    {"columns", "section", columnas},
    {"quote", "figure", cita},
    {"faq", "section", preguntas},
    {"cta", "section", llamada},
    {"form", "section", formulario},
    {"html", "div", html_crudo},
}};

}  // namespace

// One pass over the input, so the ampersands it adds are not escaped again. Calling it twice on
// the same text would escape them, so each text must pass through once.
std::string esc(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      case '\'':
        r += "&#39;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// The view points into the string held by `tabla`, which must stay alive and unchanged while the
// result is used.
std::optional<std::string_view> texto(const Tabla& tabla, std::string_view clave) {
  auto it = tabla.find(clave);
  if (it == tabla.end()) return std::nullopt;
  const std::string* s = it->second.como<std::string>();
  if (!s) return std::nullopt;
  std::string_view r = recortar(*s);
  if (r.empty()) return std::nullopt;
  return r;
}

std::vector<Tabla> items(const Tabla& bloque) { return tablas_de(bloque, "items"); }

// The variant and the id are escaped, while the element, class and extra classes are written as
// given. `clases_extra` must begin with a space, or it would fuse with the variant's class.
std::string abrir(std::string_view etiqueta, std::string_view clase, std::string_view variante, const Tabla& bloque,
                  std::string_view clases_extra) {
  std::string r = "<" + std::string(etiqueta) + " class=\"pb pb-" + std::string(clase) + " pb-" + std::string(clase) +
                  "--" + esc(variante) + std::string(clases_extra) + "\"";
  if (auto id = texto(bloque, "id")) r += " id=\"" + esc(*id) + "\"";
  return r + ">";
}

std::string uno(const Tabla& bloque, std::size_t posicion, const Entorno& entorno) {
  auto nombre = texto(bloque, "kind");
  if (!nombre) return {};
  const pelmo_core::bloques::ClaseBloque* clase = pelmo_core::bloques::clase(*nombre);
  if (!clase) return {};
  const std::string_view variante = pelmo_core::bloques::variante(bloque, *clase);
  for (const Escritor& w : ESCRITORES) {
    if (w.clase != clase->clase) continue;
    // Adds the column count as a class, for example "pb-columns--3" for three item tables, so the
    // stylesheet can lay them out by number.
    const std::string extra = w.clase == "columns" ? " pb-columns--" + std::to_string(items(bloque).size()) : "";
    return w.escribir(Bloque{bloque, posicion, entorno, abrir(w.etiqueta, w.clase, variante, bloque, extra)}, variante);
  }
  return {};
}

std::string html(const Valor& valor, const Entorno& entorno) {
  const Lista* lista = valor.como<Lista>();
  if (!lista) return {};
  std::string r = "<div class=\"pb-bloques\"><link rel=\"stylesheet\" href=\"" + esc(entorno.hoja) + "\">";
  // Elements that are not tables are skipped but still counted, so a position matches the
  // element's place in the source list. A block that writes nothing still leaves its line feed.
  for (std::size_t i = 0; i < lista->size(); ++i)
    if (const Tabla* t = (*lista)[i].como<Tabla>()) r += "\n" + uno(*t, i + 1, entorno);
  return r + "\n</div>";
}

std::string Entorno::medio(std::string_view nombre) const {
  return medios + "/" + std::string(pelmo_core::nombre_de_medio(nombre));
}

std::string Entorno::img(const Tabla& tabla, std::string_view clase, bool perezosa) const {
  auto imagen = texto(tabla, "image");
  if (!imagen) return {};
  // The alt attribute is written even when empty, because without it a screen reader may read out
  // the file name.
  return "<img class=\"" + std::string(clase) + "\" src=\"" + esc(medio(*imagen)) + "\" alt=\"" +
         esc(texto(tabla, "alt").value_or("")) + "\"" + (perezosa ? " loading=\"lazy\" decoding=\"async\"" : "") + ">";
}

std::string Entorno::url(std::string_view destino) const {
  const std::string_view limpio = recortar(destino);
  // The link is tested as written, before `enlace` is called, so a refused one never reaches the
  // resolver.
  if (markdown::es_enlace_peligroso(limpio)) return "#";
  return enlace(limpio);
}

std::string Entorno::boton(const Tabla& tabla) const {
  auto etiqueta = texto(tabla, "button");
  auto destino = texto(tabla, "link");
  if (!etiqueta || !destino) return {};
  // The link is resolved first and escaped last; escaping earlier would hand the resolver altered
  // characters.
  return "<a class=\"pb-boton\" href=\"" + esc(url(*destino)) + "\">" + esc(*etiqueta) + "</a>";
}

std::string Entorno::titulo(const Tabla& tabla, std::string_view clave) const {
  return envuelto(tabla, clave, "<h2 class=\"pb-titulo\">", "</h2>");
}

}  // namespace pelmo_proyectar::bloques
