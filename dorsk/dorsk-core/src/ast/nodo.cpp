/*
 * Compares and searches nodes, and reduces the comments around them to 64-bit fingerprints in
 * which 0 means there are none. Gap fingerprints are computed from text, then folded up the tree
 * through the children.
 */
#include <bit>

#include "dorsk_core/ast.hpp"

namespace dorsk_core::ast {

namespace {
constexpr std::uint64_t kFnvBase = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrimo = 0x100000001b3ull;

bool es_blanco(unsigned char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
}  // namespace

// Positions, fingerprints and origin are left out, so equal code at different places compares
// equal.
bool operator==(const SemanticNode& a, const SemanticNode& b) {
  return a.kind == b.kind && a.campo == b.campo && a.texto == b.texto && a.hijos == b.hijos;
}

bool tiene_campo(const SemanticNode& n, std::string_view campo) { return n.campo && *n.campo == campo; }

const SemanticNode* hijo_con_campo(const SemanticNode& n, std::string_view campo) {
  for (const SemanticNode& h : n.hijos) {
    if (tiene_campo(h, campo)) return &h;
  }
  return nullptr;
}

const SemanticNode* primer_hijo_de_kind(const SemanticNode& n, std::string_view kind) {
  for (const SemanticNode& h : n.hijos) {
    if (h.kind == kind) return &h;
  }
  return nullptr;
}

// FNV-1a over the bytes that are not blank, so `// a` and `//a` agree and a gap of blanks alone
// gives 0.
std::uint64_t huella_de_trivia(std::string_view trivia) {
  std::uint64_t h = kFnvBase;
  bool alguno = false;
  for (unsigned char b : trivia) {
    if (es_blanco(b)) continue;
    alguno = true;
    h = (h ^ b) * kFnvPrimo;
  }
  return alguno ? h : 0;
}

std::uint64_t plegar_huellas(std::uint64_t h, std::span<const SemanticNode> hijos) {
  for (const SemanticNode& c : hijos) {
    const std::uint64_t x = c.origen.tag == Origen::Sintetico ? 0 : c.huella_comentarios;
    // The rotation makes the order of children count. Children without comments are skipped, so
    // adding one leaves the result unchanged.
    if (x != 0) h = (x ^ std::rotl(h, 5)) * kFnvPrimo;
  }
  return h;
}

void sellar(SemanticNode& nodo, std::uint8_t i) {
  // A synthetic node keeps its `fuente`, but its children are still visited.
  if (nodo.origen.tag != Origen::Sintetico) nodo.fuente = i;
  for (SemanticNode& h : nodo.hijos) sellar(h, i);
}

SemanticNode con_fuente(SemanticNode nodo, std::uint8_t i) {
  sellar(nodo, i);
  return nodo;
}

}  // namespace dorsk_core::ast
