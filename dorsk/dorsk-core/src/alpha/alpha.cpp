/*
 * Reduces a definition to a form in which function names are gone, then dispatches it to the
 * hasher of its language. The caller's tree stays untouched because the names are cleared in a
 * deep copy. The order matters: the hashers take an already anonymised node.
 */
#include "dorsk_core/alpha.hpp"

namespace dorsk_core::alpha {

bool es_definicion_de_funcion(std::string_view kind) {
  for (std::string_view k : {"function_item", "method_definition", "method_declaration", "function_definition",
                             "function_declaration", "generator_function_declaration"}) {
    if (kind == k) return true;
  }
  return false;
}

namespace {
void anonimizar(ast::SemanticNode& n) {
  const bool funcion = es_definicion_de_funcion(n.kind);
  for (ast::SemanticNode& h : n.hijos) {
    // Only the leaf text goes; the node stays, so the tree keeps its shape and child counts.
    if (funcion && h.campo && *h.campo == "name") h.texto.reset();
    anonimizar(h);
  }
}
}  // namespace

ast::SemanticNode anonimizar_nombres_def(const ast::SemanticNode& nodo) {
  ast::SemanticNode copia = nodo;
  anonimizar(copia);
  return copia;
}

cas::ContentHash hash_definition_alpha(parse::Dialect dialecto, const ast::SemanticNode& nodo) {
  const ast::SemanticNode copia = anonimizar_nombres_def(nodo);
  switch (dialecto) {
    case parse::Dialect::Rust: return hash_node_alpha(copia);
    case parse::Dialect::Python: return hash_node_alpha_python(copia);
    case parse::Dialect::TypeScript:
    case parse::Dialect::JavaScript: return hash_node_alpha_ecmascript(copia);
    case parse::Dialect::Go: return hash_node_alpha_go(copia);
    case parse::Dialect::C: return hash_node_alpha_c(copia);
  }
  // Reached only by a value outside the enum.
  return hash_node_alpha_c(copia);
}

}  // namespace dorsk_core::alpha
