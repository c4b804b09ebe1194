/*
 * Copies a tree-sitter tree depth first into nodes that own their children, using a single cursor.
 * Each node also records the gap before it and a fingerprint of the comments in that gap and
 * below, which can be folded only once its children are complete. The root is then stretched over
 * the whole text, and the first child's gap is recomputed to match.
 */
#include "ast/construir.hpp"

#include <algorithm>

namespace dorsk_core::ast {

namespace {
// The symbol tree-sitter gives to error nodes, the highest value of its type.
constexpr TSSymbol kSimboloError = static_cast<TSSymbol>(-1);
}  // namespace

bool build(TSTreeCursor& cursor, std::string_view texto, const char* campo, std::uint32_t previo,
           std::size_t profundidad_restante, SemanticNode& nodo) {
  if (profundidad_restante == 0) return false;
  const TSNode ts = ts_tree_cursor_current_node(&cursor);
  nodo.kind = ts_node_type(ts);
  if (campo) nodo.campo = campo;
  nodo.inicio = ts_node_start_byte(ts);
  nodo.fin = ts_node_end_byte(ts);

  // Sized once: growing the list would move every subtree built so far.
  nodo.hijos.reserve(ts_node_child_count(ts));
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    std::uint32_t fin_previo = nodo.inicio;
    bool bien = true;
    do {
      const TSNode hijo = ts_tree_cursor_current_node(&cursor);
      // The runtime marks some error nodes as extras; they stay in the tree like any node.
      if (ts_node_is_extra(hijo) && ts_node_symbol(hijo) != kSimboloError) continue;
      SemanticNode& h = nodo.hijos.emplace_back();
      if (!build(cursor, texto, ts_tree_cursor_current_field_name(&cursor), fin_previo, profundidad_restante - 1, h)) {
        bien = false;
        break;
      }
      fin_previo = h.fin;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
    // Runs on failure too, since the caller expects the cursor back on this node.
    ts_tree_cursor_goto_parent(&cursor);
    if (!bien) return false;
  }

  // Only nodes without kept children hold text; one whose children were all skipped counts as a
  // leaf.
  if (nodo.hijos.empty()) {
    nodo.texto = std::string(texto.substr(nodo.inicio, nodo.fin - nodo.inicio));
    nodo.inicio_cola = nodo.fin;
  } else {
    nodo.inicio_cola = nodo.hijos.back().fin;
  }
  // Keeps the length below from wrapping around if the node starts before `previo`.
  nodo.inicio_trivia = std::min(nodo.inicio, previo);
  nodo.huella_trivia = huella_de_trivia(texto.substr(nodo.inicio_trivia, nodo.inicio - nodo.inicio_trivia));
  nodo.huella_comentarios = plegar_huellas(nodo.huella_trivia, nodo.hijos);
  return true;
}

std::optional<SemanticNode> from_tree_sitter(TSNode raiz, std::string_view texto) {
  SemanticNode nodo;
  TSTreeCursor cursor = ts_tree_cursor_new(raiz);
  const bool bien = build(cursor, texto, nullptr, ts_node_start_byte(raiz), kProfundidadMaxima, nodo);
  ts_tree_cursor_delete(&cursor);
  if (!bien) return std::nullopt;

  const auto largo = static_cast<std::uint32_t>(texto.size());
  nodo.inicio_trivia = 0;
  nodo.inicio = 0;
  nodo.fin = largo;
  if (nodo.hijos.empty()) {
    nodo.inicio_cola = largo;
    nodo.huella_comentarios = 0;
    return nodo;
  }
  SemanticNode& primero = nodo.hijos.front();
  // The root can start after leading blanks and comments, and `build` measured this gap from
  // there. Measuring from 0 brings that text in, and both fingerprints that depend on it are
  // folded again, child before root.
  primero.inicio_trivia = 0;
  primero.huella_trivia = huella_de_trivia(texto.substr(0, primero.inicio));
  primero.huella_comentarios = plegar_huellas(primero.huella_trivia, primero.hijos);
  nodo.huella_comentarios = plegar_huellas(0, nodo.hijos);
  return nodo;
}

}  // namespace dorsk_core::ast
