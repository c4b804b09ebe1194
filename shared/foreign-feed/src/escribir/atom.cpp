/*
 * Builds an Atom document by appending to a single string: the feed's own elements, then each item
 * in the given order, then the closing tag. The helpers escape the text or URL passed last, while
 * element names and tag openings go in untouched and so must be finished markup.
 */
#include "foreign_feed/escribir.hpp"

namespace foreign_feed::escribir {
namespace {

// Appends `<etiqueta>{escaped texto}</etiqueta>` and a line feed.
void elemento(std::string& salida, std::string_view etiqueta, std::string_view texto) {
  salida += '<';
  salida += etiqueta;
  salida += '>';
  salida += escapar_xml(texto);
  salida += "</";
  salida += etiqueta;
  salida += ">\n";
}

// `apertura` has to end just after an opening quote, because the escaped value and the closing
// quote follow directly; categories use it as well as links.
void enlace(std::string& salida, std::string_view apertura, std::string_view href) {
  salida += apertura;
  salida += escapar_xml(href);
  salida += "\"/>\n";
}

void entrada(std::string& salida, const Item& item) {
  salida += "<entry>\n";
  elemento(salida, "title", item.titulo);
  elemento(salida, "id", item.enlace);
  enlace(salida, "<link href=\"", item.enlace);
  std::string fecha = rfc3339(item.fecha);
  elemento(salida, "published", fecha);
  elemento(salida, "updated", fecha);
  if (item.autor) {
    salida += "<author><name>";
    salida += escapar_xml(*item.autor);
    salida += "</name></author>\n";
  }
  for (const std::string& categoria : item.categorias) {
    enlace(salida, "<category term=\"", categoria);
  }
  if (item.resumen) elemento(salida, "summary", *item.resumen);
  // The html type tells readers to undo one level of escaping before parsing, so the markup is
  // escaped like plain text.
  if (item.contenido) {
    salida += "<content type=\"html\">";
    salida += escapar_xml(*item.contenido);
    salida += "</content>\n";
  }
  salida += "</entry>\n";
}

}  // namespace

std::string atom(const Canal& canal) {
  std::string salida;
  salida += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  salida += "<feed xmlns=\"http://www.w3.org/2005/Atom\"";
  if (!canal.idioma.empty()) {
    salida += " xml:lang=\"";
    salida += escapar_xml(canal.idioma);
    salida += '"';
  }
  salida += ">\n";
  elemento(salida, "title", canal.titulo);
  // The id falls back to the site URL when the document's own is not given; the self link is then
  // left out.
  elemento(salida, "id", canal.enlace_propio.empty() ? canal.enlace : canal.enlace_propio);
  enlace(salida, "<link href=\"", canal.enlace);
  if (!canal.enlace_propio.empty()) enlace(salida, "<link rel=\"self\" href=\"", canal.enlace_propio);
  elemento(salida, "updated", rfc3339(canal.actualizado));
  if (!canal.descripcion.empty()) elemento(salida, "subtitle", canal.descripcion);
  for (const Item& item : canal.items) entrada(salida, item);
  salida += "</feed>\n";
  return salida;
}

}  // namespace foreign_feed::escribir
