// Building a `SemanticNode` tree from a tree-sitter tree. Private: tree-sitter's types stay
// out of the public headers.
#pragma once

#include <tree_sitter/api.h>

#include <optional>
#include <string_view>

#include "dorsk_core/ast.hpp"

namespace dorsk_core::ast {

// The tree of a grammar root over `texto` (which the root must come from), stretched over the
// whole text; nothing when the tree is deeper than kProfundidadMaxima.
std::optional<SemanticNode> from_tree_sitter(TSNode raiz, std::string_view texto);

// One node and its subtree: `campo` its field in the parent, `previo` the end of the previous
// kept sibling (the parent's start for a first child). `cursor` must stand on the node and is
// left there. False when the subtree is deeper than `profundidad_restante`.
bool build(TSTreeCursor& cursor, std::string_view texto, const char* campo, std::uint32_t previo,
           std::size_t profundidad_restante, SemanticNode& nodo);

}  // namespace dorsk_core::ast
