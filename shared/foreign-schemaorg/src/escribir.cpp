/*
 * Writes both outputs by appending to one string, front to back. json_ld adds members through
 * Objeto, whose lifetime supplies the braces, and hands the finished text to base::json_en_script,
 * which makes it fit for a script element. opengraph sends each line through meta, which escapes
 * the value with esc. Dates in both go through the same rfc3339 function of foreign_feed.
 */
#include "foreign_schemaorg/escribir.hpp"

#include <cstdio>

#include "base/json_script.hpp"
#include "foreign_feed/escribir.hpp"

namespace foreign_schemaorg::escribir {
namespace {

// Writes a quoted JSON string. Bytes of UTF-8 sequences pass unchanged, and so does "<", which is
// left to the final pass in json_ld.
void cadena_json(std::string& salida, std::string_view texto) {
  salida += '"';
  for (char c : texto) {
    switch (c) {
      case '"': salida += "\\\""; break;
      case '\\': salida += "\\\\"; break;
      case '\b': salida += "\\b"; break;
      case '\f': salida += "\\f"; break;
      case '\n': salida += "\\n"; break;
      case '\r': salida += "\\r"; break;
      case '\t': salida += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          salida += buf;
        } else {
          salida += c;
        }
    }
  }
  salida += '"';
}

// Writes members one after another; the caller adds them in byte order of their names,
// which is the order the document must show.
class Objeto {
 public:
  explicit Objeto(std::string& salida) : salida_(salida) { salida_ += '{'; }
  // The closing brace appears only here, so the text is incomplete until the object leaves scope.
  ~Objeto() { salida_ += '}'; }

  // Returns the buffer placed just after the colon; the caller must append exactly one value
  // before asking for the next member.
  std::string& miembro(std::string_view nombre) {
    if (!primero_) salida_ += ',';
    primero_ = false;
    cadena_json(salida_, nombre);
    salida_ += ':';
    return salida_;
  }
  void texto(std::string_view nombre, std::string_view valor) { cadena_json(miembro(nombre), valor); }
  void si_hay(std::string_view nombre, const std::optional<std::string>& valor) {
    if (valor) texto(nombre, *valor);
  }
  void nombrado(std::string_view nombre, std::string_view tipo, const std::optional<std::string>& valor) {
    if (!valor) return;
    // Writes into the same buffer as the outer object and closes its brace on return, before the
    // outer one can add another member.
    Objeto interno(miembro(nombre));
    interno.texto("@type", tipo);
    interno.texto("name", *valor);
  }

 private:
  std::string& salida_;
  bool primero_ = true;
};

std::string unir(const std::vector<std::string>& palabras) {
  std::string salida;
  for (std::size_t i = 0; i < palabras.size(); ++i) {
    if (i > 0) salida += ", ";
    salida += palabras[i];
  }
  return salida;
}

// Only valor is escaped; atributo and nombre go in raw, so they must be plain literals, as they
// are in opengraph.
void meta(std::string& salida, std::string_view atributo, std::string_view nombre,
          std::string_view valor) {
  salida += "<meta ";
  salida += atributo;
  salida += "=\"";
  salida += nombre;
  salida += "\" content=\"";
  salida += esc(valor);
  salida += "\">\n";
}

}  // namespace

std::string json_ld(const Articulo& a) {
  std::string json;
  {
    // The block ends the life of o, so that its closing brace is in json before json_en_script
    // reads it.
    Objeto o(json);
    o.texto("@context", "https://schema.org");
    o.texto("@type", a.tipo.empty() ? std::string_view("Article") : std::string_view(a.tipo));
    o.nombrado("author", "Person", a.autor);
    // An article with no change date shows its publication date as dateModified; one with only a
    // change date gets no datePublished.
    std::optional<std::uint64_t> cambio = a.modificado ? a.modificado : a.publicado;
    if (cambio) o.texto("dateModified", foreign_feed::escribir::rfc3339(*cambio));
    if (a.publicado) o.texto("datePublished", foreign_feed::escribir::rfc3339(*a.publicado));
    o.si_hay("description", a.descripcion);
    o.texto("headline", a.titular);
    o.si_hay("image", a.imagen);
    o.si_hay("inLanguage", a.idioma);
    if (!a.palabras.empty()) o.texto("keywords", unir(a.palabras));
    o.texto("mainEntityOfPage", a.url);
    o.nombrado("publisher", "Organization", a.editor);
    o.texto("url", a.url);
  }
  return base::json_en_script(json);
}

std::string opengraph(const Articulo& a, std::string_view sitio) {
  std::string salida;
  // The comparison is exact and case-sensitive; every type but "WebPage", the empty one included,
  // is an article.
  meta(salida, "property", "og:type", a.tipo == "WebPage" ? "website" : "article");
  meta(salida, "property", "og:title", a.titular);
  meta(salida, "property", "og:url", a.url);
  meta(salida, "property", "og:site_name", sitio);
  if (a.descripcion) meta(salida, "property", "og:description", *a.descripcion);
  if (a.imagen) meta(salida, "property", "og:image", *a.imagen);
  if (a.idioma) meta(salida, "property", "og:locale", *a.idioma);
  if (a.publicado) {
    meta(salida, "property", "article:published_time",
         foreign_feed::escribir::rfc3339(*a.publicado));
  }
  // The image alone decides the card: with one it is the large form, without one the plain
  // summary.
  meta(salida, "name", "twitter:card", a.imagen ? "summary_large_image" : "summary");
  meta(salida, "name", "twitter:title", a.titular);
  if (a.descripcion) meta(salida, "name", "twitter:description", *a.descripcion);
  return salida;
}

std::string esc(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  // A single pass over the input, so the "&" of an escape just written is never escaped again.
  for (char c : texto) {
    switch (c) {
      case '&': salida += "&amp;"; break;
      case '"': salida += "&quot;"; break;
      case '<': salida += "&lt;"; break;
      case '>': salida += "&gt;"; break;
      default: salida += c;
    }
  }
  return salida;
}

}  // namespace foreign_schemaorg::escribir
