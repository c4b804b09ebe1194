#include "markdown/arbol.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace pelmo_proyectar::markdown {
namespace {

constexpr int kOpciones = CMARK_OPT_FOOTNOTES | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_VALIDATE_UTF8;
constexpr std::array<const char*, 3> kExtensiones = {"table", "strikethrough", "tasklist"};
constexpr std::size_t kTareas = 2;

// The three extensions, registered once.
const std::array<cmark_syntax_extension*, 3>& extensiones() {
  static const std::array<cmark_syntax_extension*, 3> e = [] {
    cmark_gfm_core_extensions_ensure_registered();
    std::array<cmark_syntax_extension*, 3> r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = cmark_find_syntax_extension(kExtensiones[i]);
    return r;
  }();
  return e;
}

// cmark-gfm marks the extensions' inline characters ("~") in a process-wide table at the start
// of each inline pass and unmarks them at its end, so two threads finishing a parse at once
// could lose each other's strikethrough: that pass is taken one thread at a time.
std::mutex inlines_en_curso;

// cmark-gfm gathers the referenced definitions after the body in reference order. Each one
// goes back before the first top-level block that was written after it, so that it stands
// where the author put it and is numbered where it is first met.
void devolver_definiciones(cmark_node* doc) {
  std::vector<cmark_node*> definiciones;
  cmark_node* ultimo_del_cuerpo = cmark_node_last_child(doc);
  while (ultimo_del_cuerpo && cmark_node_get_type(ultimo_del_cuerpo) == CMARK_NODE_FOOTNOTE_DEFINITION) {
    definiciones.push_back(ultimo_del_cuerpo);
    ultimo_del_cuerpo = cmark_node_previous(ultimo_del_cuerpo);
  }
  if (definiciones.empty() || !ultimo_del_cuerpo) return;
  std::reverse(definiciones.begin(), definiciones.end());
  std::vector<cmark_node*> cuerpo;
  for (cmark_node* b = cmark_node_first_child(doc); b != definiciones.front(); b = cmark_node_next(b)) {
    cuerpo.push_back(b);
  }
  std::stable_sort(definiciones.begin(), definiciones.end(), [](cmark_node* a, cmark_node* b) {
    return cmark_node_get_start_line(a) < cmark_node_get_start_line(b);
  });
  for (cmark_node* def : definiciones) {
    auto despues = std::partition_point(cuerpo.begin(), cuerpo.end(), [&](cmark_node* b) {
      return cmark_node_get_start_line(b) <= cmark_node_get_start_line(def);
    });
    if (despues != cuerpo.end()) {
      cmark_node_insert_before(*despues, def);
    } else {
      cmark_node_append_child(doc, def);
    }
  }
}

}  // namespace

Documento::Documento(std::string_view markdown) {
  // Footnote syntax always holds "[^"; without it the footnote passes over the tree are skipped.
  int opciones = markdown.find("[^") == std::string_view::npos ? kOpciones & ~CMARK_OPT_FOOTNOTES : kOpciones;
  cmark_parser* p = cmark_parser_new_with_mem(opciones, memoria_del_hilo());
  for (cmark_syntax_extension* e : extensiones()) cmark_parser_attach_syntax_extension(p, e);
  cmark_parser_feed(p, markdown.data(), markdown.size());
  {
    std::lock_guard<std::mutex> turno(inlines_en_curso);
    raiz_ = cmark_parser_finish(p);
  }
  // The parser and the tree go with the arena; nothing is freed one by one.
  devolver_definiciones(raiz_);
}

const cmark_syntax_extension* extension_tareas() { return extensiones()[kTareas]; }

}  // namespace pelmo_proyectar::markdown
