/*
 * Walks a cmark-gfm tree and appends its HTML to a string. escribir() turns the tree into enter
 * and exit events, and nodo() sends each to the code for its node type, where entrando tells an
 * opening tag from a closing one. The image being described, the footnotes numbered so far and the
 * current table's columns are carried between events, so these must arrive in document order. Link
 * and image targets are rewritten by destino(), then tested, then written by escapar_href().
 */
#include "markdown/escritor.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm/node.h>  // the node layout, read in place below

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "markdown/arbol.hpp"

namespace pelmo_proyectar::markdown {
namespace {

// The node's texts read in place: cmark's getters copy every text that is not already
// NUL-terminated, which is most of them, and the footnote fields have no getter at all.
std::string_view vista(const cmark_chunk& c) {
  return {reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len)};
}

std::string_view literal(cmark_node* n) {
  // Code blocks keep their text in a different member of the node's union than the other literal
  // nodes, so the type decides which one to read. Call this only for nodes that have a literal.
  return vista(cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK ? n->as.code.literal : n->as.literal);
}

void escapar_html(std::string& salida, std::string_view texto) {
  // Unchanged text is copied in runs, and desde marks where the pending run starts. For "a<b" the
  // "<" at index 1 flushes "a", adds its entity and moves desde to 2; the last append writes "b".
  std::size_t desde = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char* entidad;
    switch (texto[i]) {
      case '&':
        entidad = "&amp;";
        break;
      case '<':
        entidad = "&lt;";
        break;
      case '>':
        entidad = "&gt;";
        break;
      case '"':
        entidad = "&quot;";
        break;
      default:
        continue;
    }
    salida.append(texto, desde, i - desde);
    salida += entidad;
    desde = i + 1;
  }
  salida.append(texto, desde, texto.size() - desde);
}

// CommonMark's escaping of a URL in an attribute: characters that may stand in a URL pass,
// "&" and "'" become entities, everything else (UTF-8 bytes included) is percent-encoded.
void escapar_href(std::string& salida, std::string_view url) {
  static constexpr std::array<bool, 256> kSeguro = [] {
    std::array<bool, 256> t{};
    // "%" is in the set, so a URL that already holds "%20" keeps it instead of getting "%2520";
    // "&" and "'" are left out so that they reach their own branches below.
    for (unsigned char c : std::string_view("-_.+!*(),%#@?=;:/$~")) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
    return t;
  }();
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (kSeguro[c]) {
      salida += ch;
    } else if (c == '&') {
      salida += "&amp;";
    } else if (c == '\'') {
      salida += "&#x27;";
    } else {
      salida += '%';
      salida += kHex[c >> 4];
      salida += kHex[c & 0xF];
    }
  }
}

// A line break unless the output is empty or already ends a line.
void linea(std::string& salida) {
  if (!salida.empty() && salida.back() != '\n') salida += '\n';
}

// Serves one document: the footnote numbering is never reset, so a second tree needs a new object.
// The resolver and the output string are held by reference and must outlive it.
class Escritor {
 public:
  Escritor(bool html_crudo, const Resolver& resolver, std::string& salida)
      : html_crudo_(html_crudo), resolver_(resolver), s_(salida) {}

  void escribir(cmark_node* documento) {
    cmark_iter* it = cmark_iter_new(documento);
    cmark_event_type ev;
    // Containers give an enter and an exit event; leaves such as text, code and breaks give only
    // an enter, which is why their cases in nodo() ignore entrando.
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
      nodo(cmark_iter_get_node(it), ev == CMARK_EVENT_ENTER);
    }
    cmark_iter_free(it);
  }

 private:
  void nodo(cmark_node* n, bool entrando) {
    // Inside an image only the text reaches its alt attribute.
    if (alt_de_ == n) {
      // This is the exit of the image itself: collecting ends and control goes on to imagen(),
      // which closes the tag. A nested image never matches here, so only its text joins the outer
      // alt.
      alt_de_ = nullptr;
    } else if (alt_de_) {
      texto_de_alt(n, entrando);
      return;
    }
    cmark_node_type tipo = cmark_node_get_type(n);
    // cmark-gfm hands out the extension types at run time as variables, so they cannot be case
    // labels in the switch below.
    if (tipo == CMARK_NODE_TABLE) return tabla(n, entrando);
    if (tipo == CMARK_NODE_TABLE_ROW) return fila(n, entrando);
    if (tipo == CMARK_NODE_TABLE_CELL) return celda(n, entrando);
    if (tipo == CMARK_NODE_STRIKETHROUGH) {
      s_ += entrando ? "<del>" : "</del>";
      return;
    }
    switch (tipo) {
      case CMARK_NODE_DOCUMENT:
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        linea(s_);
        s_ += entrando ? "<blockquote>\n" : "</blockquote>\n";
        break;
      case CMARK_NODE_LIST:
        lista(n, entrando);
        break;
      case CMARK_NODE_ITEM:
        elemento(n, entrando);
        break;
      case CMARK_NODE_HEADING: {
        if (entrando) linea(s_);
        s_ += entrando ? "<h" : "</h";
        s_ += static_cast<char>('0' + cmark_node_get_heading_level(n));
        s_ += entrando ? ">" : ">\n";
        break;
      }
      case CMARK_NODE_CODE_BLOCK:
        bloque_de_codigo(n);
        break;
      case CMARK_NODE_HTML_BLOCK:
        linea(s_);
        html(n);
        linea(s_);
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        linea(s_);
        s_ += "<hr />\n";
        break;
      case CMARK_NODE_PARAGRAPH:
        parrafo(n, entrando);
        break;
      case CMARK_NODE_TEXT:
        escapar_html(s_, literal(n));
        break;
      case CMARK_NODE_LINEBREAK:
        s_ += "<br />\n";
        break;
      case CMARK_NODE_SOFTBREAK:
        s_ += '\n';
        break;
      case CMARK_NODE_CODE:
        s_ += "<code>";
        escapar_html(s_, literal(n));
        s_ += "</code>";
        break;
      case CMARK_NODE_HTML_INLINE:
        html(n);
        break;
      case CMARK_NODE_EMPH:
        s_ += entrando ? "<em>" : "</em>";
        break;
      case CMARK_NODE_STRONG:
        s_ += entrando ? "<strong>" : "</strong>";
        break;
      case CMARK_NODE_LINK:
        enlace(n, entrando);
        break;
      case CMARK_NODE_IMAGE:
        imagen(n, entrando);
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        // Footnote references are not leaves to the iterator, so writing on enter alone keeps the
        // mark from appearing twice.
        if (entrando) referencia(n);
        break;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        definicion(n, entrando);
        break;
      default:
        break;
    }
  }

  void texto_de_alt(cmark_node* n, bool entrando) {
    // Markup inside the image leaves only its text: "![a *b*](x)" gives alt="a b". Raw HTML is
    // escaped here whatever html_crudo_ says, as it stands within an attribute.
    if (!entrando) return;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        escapar_html(s_, literal(n));
        break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK:
        s_ += ' ';
        break;
      default:
        break;
    }
  }

  void html(cmark_node* n) {
    if (html_crudo_) {
      s_ += literal(n);
    } else {
      escapar_html(s_, literal(n));
    }
  }

  void lista(cmark_node* n, bool entrando) {
    bool ordenada = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    if (!entrando) {
      s_ += ordenada ? "</ol>\n" : "</ul>\n";
      return;
    }
    linea(s_);
    int inicio = cmark_node_get_list_start(n);
    if (!ordenada) {
      s_ += "<ul>\n";
    } else if (inicio == 1) {
      s_ += "<ol>\n";
    } else {
      s_ += "<ol start=\"" + std::to_string(inicio) + "\">\n";
    }
  }

  void elemento(cmark_node* n, bool entrando) {
    if (!entrando) {
      s_ += "</li>\n";
      return;
    }
    linea(s_);
    s_ += "<li>";
    if (cmark_node_get_syntax_extension(n) == extension_tareas()) {
      s_ += cmark_gfm_extensions_get_tasklist_item_checked(n) ? "<input disabled=\"\" type=\"checkbox\" checked=\"\"/>"
                                                              : "<input disabled=\"\" type=\"checkbox\"/>";
      // In a tight list parrafo() writes no tag, so the text would touch the checkbox without this
      // space.
      if (cmark_node_get_list_tight(cmark_node_parent(n))) s_ += ' ';
    }
  }

  void parrafo(cmark_node* n, bool entrando) {
    // The list is two levels up: paragraph, item, list. In a tight list the text stands directly
    // in its item, so both tags are skipped; a paragraph in a quote inside the item keeps them,
    // its grandparent being the item. At the top level abuelo is null.
    cmark_node* abuelo = cmark_node_parent(cmark_node_parent(n));
    if (abuelo && cmark_node_get_type(abuelo) == CMARK_NODE_LIST && cmark_node_get_list_tight(abuelo)) {
      return;
    }
    if (entrando) {
      linea(s_);
      s_ += "<p>";
    } else {
      s_ += "</p>\n";
    }
  }

  void bloque_de_codigo(cmark_node* n) {
    linea(s_);
    std::string_view info = vista(n->as.code.info);
    // Only the first word of the info string names the language: "rust title" gives "rust".
    // Without a blank, find_first_of returns npos and min() falls back to the whole string.
    std::string_view lenguaje = info.substr(0, std::min(info.size(), info.find_first_of(" \t\n\v\f\r")));
    if (lenguaje.empty()) {
      s_ += "<pre><code>";
    } else {
      s_ += "<pre><code class=\"language-";
      escapar_html(s_, lenguaje);
      s_ += "\">";
    }
    escapar_html(s_, literal(n));
    s_ += "</code></pre>\n";
  }

  // The target of a link or image, rewritten, made safe and escaped for its attribute.
  void destino_de(cmark_node* n) {
    std::string objetivo = destino(std::string(vista(n->as.link.url)), resolver_);
    // The test runs on the rewritten target, so what the resolver returned is checked as well.
    escapar_href(s_, es_enlace_peligroso(objetivo) ? "#" : objetivo);
  }

  void titulo_de(cmark_node* n) {
    std::string_view titulo = vista(n->as.link.title);
    // Closes the quote of the attribute before it and leaves its own open; the caller's quote ends
    // whichever came last. An empty title writes nothing.
    if (!titulo.empty()) {
      s_ += "\" title=\"";
      escapar_html(s_, titulo);
    }
  }

  void enlace(cmark_node* n, bool entrando) {
    if (!entrando) {
      s_ += "</a>";
      return;
    }
    s_ += "<a href=\"";
    destino_de(n);
    titulo_de(n);
    s_ += "\">";
  }

  void imagen(cmark_node* n, bool entrando) {
    if (entrando) {
      s_ += "<img src=\"";
      destino_de(n);
      s_ += "\" alt=\"";
      alt_de_ = n;
    } else {
      titulo_de(n);
      s_ += "\" />";
    }
  }

  // Footnote numbers go by the first meeting of a label, reference or definition.
  std::size_t numero(cmark_node* definicion) {
    // The number is the position in numeradas_ plus one: meeting B, A and B again gives 1, 2, 1.
    auto it = std::find(numeradas_.begin(), numeradas_.end(), definicion);
    if (it != numeradas_.end()) return static_cast<std::size_t>(it - numeradas_.begin()) + 1;
    numeradas_.push_back(definicion);
    return numeradas_.size();
  }

  static std::string_view etiqueta(cmark_node* definicion) { return vista(definicion->as.literal); }

  void referencia(cmark_node* n) {
    // The definition node is the key for numero(), and definicion() passes the same node, so both
    // places show one number and one label.
    cmark_node* def = n->parent_footnote_def;
    s_ += "<sup class=\"footnote-reference\"><a href=\"#";
    escapar_html(s_, etiqueta(def));
    s_ += "\">";
    s_ += std::to_string(numero(def));
    s_ += "</a></sup>";
  }

  void definicion(cmark_node* n, bool entrando) {
    if (!entrando) {
      linea(s_);
      s_ += "</div>\n";
      return;
    }
    linea(s_);
    s_ += "<div class=\"footnote-definition\" id=\"";
    escapar_html(s_, etiqueta(n));
    s_ += "\"><sup class=\"footnote-definition-label\">";
    s_ += std::to_string(numero(n));
    s_ += "</sup>";
  }

  void tabla(cmark_node* n, bool entrando) {
    if (entrando) {
      linea(s_);
      s_ += "<table>\n";
      // The array belongs to the table node. The fields describe one table at a time, which
      // suffices because GFM cells hold only inline content.
      alineaciones_ = cmark_gfm_extensions_get_table_alignments(n);
      columnas_ = cmark_gfm_extensions_get_table_columns(n);
      cuerpo_abierto_ = false;
    } else {
      // A table with only a header row still gets an empty body.
      if (!cuerpo_abierto_) s_ += "<tbody>\n";
      s_ += "</tbody>\n</table>\n";
    }
  }

  void fila(cmark_node* n, bool entrando) {
    bool cabecera = cmark_gfm_extensions_get_table_row_is_header(n);
    if (entrando) {
      if (cabecera) {
        s_ += "<thead>\n";
      } else if (!cuerpo_abierto_) {
        s_ += "<tbody>\n";
        cuerpo_abierto_ = true;
      }
      s_ += "<tr>\n";
      columna_ = 0;
    } else {
      s_ += "</tr>\n";
      if (cabecera) s_ += "</thead>\n";
    }
  }

  void celda(cmark_node* n, bool entrando) {
    bool cabecera = cmark_gfm_extensions_get_table_row_is_header(cmark_node_parent(n));
    if (!entrando) {
      s_ += cabecera ? "</th>\n" : "</td>\n";
      // Advancing on exit keeps columna_ at the cell's own index while its opening tag is written.
      ++columna_;
      return;
    }
    s_ += cabecera ? "<th" : "<td";
    char alineacion = columna_ < columnas_ && alineaciones_ ? static_cast<char>(alineaciones_[columna_]) : 0;
    switch (alineacion) {
      case 'l':
        s_ += " style=\"text-align: left\"";
        break;
      case 'c':
        s_ += " style=\"text-align: center\"";
        break;
      case 'r':
        s_ += " style=\"text-align: right\"";
        break;
      default:
        break;
    }
    s_ += '>';
  }

  bool html_crudo_;
  const Resolver& resolver_;
  std::string& s_;
  cmark_node* alt_de_ = nullptr;
  std::vector<cmark_node*> numeradas_;
  const std::uint8_t* alineaciones_ = nullptr;
  std::uint16_t columnas_ = 0;
  std::uint16_t columna_ = 0;
  bool cuerpo_abierto_ = false;
};

}  // namespace

// Appends to salida without clearing it; the new writer makes footnote numbers start at 1 on each
// call.
void escribir_html(cmark_node* documento, bool html_crudo, const Resolver& resolver, std::string& salida) {
  Escritor(html_crudo, resolver, salida).escribir(documento);
}

}  // namespace pelmo_proyectar::markdown
