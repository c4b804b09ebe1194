// The alpha-equivalent hash of a definition: BLAKE3-256 of a walk of the node in which the
// names of function definitions are removed and every identifier that refers to a local
// binding (a parameter, a let, a loop variable ...) is written as its distance to that binding
// instead of its name. Two definitions that differ only in their function names and local
// names, with every use referring to the same binding, hash equally. Each dialect has its own
// scoping rules; TypeScript and JavaScript share the ECMAScript ones.
//
// The byte stream is part of the repository's cached definition records: changing any byte of
// it needs a new cache version there.
#pragma once

#include <string_view>

#include "dorsk_core/ast.hpp"
#include "dorsk_core/cas.hpp"
#include "dorsk_core/parse.hpp"

namespace dorsk_core::alpha {

cas::ContentHash hash_definition_alpha(parse::Dialect dialecto, const ast::SemanticNode& nodo);

// function_item, method_definition, method_declaration, function_definition,
// function_declaration, generator_function_declaration.
bool es_definicion_de_funcion(std::string_view kind);

// A copy in which every function definition, at any depth, has the leaf text of its direct
// `name` children removed.
ast::SemanticNode anonimizar_nombres_def(const ast::SemanticNode& nodo);

// The per-dialect hashes of an already anonymised node, each starting with no bindings.
cas::ContentHash hash_node_alpha(const ast::SemanticNode& nodo);  // Rust
cas::ContentHash hash_node_alpha_python(const ast::SemanticNode& nodo);
cas::ContentHash hash_node_alpha_ecmascript(const ast::SemanticNode& nodo);
cas::ContentHash hash_node_alpha_go(const ast::SemanticNode& nodo);
cas::ContentHash hash_node_alpha_c(const ast::SemanticNode& nodo);

}  // namespace dorsk_core::alpha
