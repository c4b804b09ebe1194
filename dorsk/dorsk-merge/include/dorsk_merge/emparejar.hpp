// Which child of the base corresponds to which child of a side, before two child lists are
// merged: structural similarity, the signature key that names a declaration apart from its
// body, and three matchings (ordered, moves, order-free). Pure functions over read-only trees.
//
// Identical nodes are structurally equal (kind, field, token text and children) with the same
// comment fingerprint; a synthetic node's fingerprints count as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dorsk_core/ast.hpp"

namespace dorsk_merge {

using Nodo = dorsk_core::ast::SemanticNode;
using Hijos = std::span<const Nodo>;
// (base index, side index), ascending in both.
using Pares = std::vector<std::pair<std::size_t, std::size_t>>;
// Per base child: its side partner.
using Mapa = std::vector<std::optional<std::size_t>>;

// The comment fingerprints as the merge reads them (0 for a synthetic node).
std::uint64_t huella_comentarios(const Nodo& n);
std::uint64_t huella_trivia(const Nodo& n);
bool identicos(const Nodo& a, const Nodo& b);
// Same length and pairwise identical.
bool identicos(Hijos a, Hijos b);

// FNV-1a 64 over kind, 0, field, 0, token text, then each child's hash (8 bytes, LSB first).
std::uint64_t hash_estructura(const Nodo& n);
// Appends the structure hashes of the node and of every node below it, the node first.
void bolsa(const Nodo& n, std::vector<std::uint64_t>& salida);
// "kind\0name", "kind\0trait\0type", or for an attribute group its item's key followed by
// "\0" and each attribute's token text; nothing for other nodes.
std::optional<std::string> clave_firma(const Nodo& n);
// Same kind, field and token text; children are not looked at.
bool misma_forma(const Nodo& a, const Nodo& b);
// The kinds that occur exactly once in the list.
std::set<std::string> clases_unicas(Hijos lista);
// 0 for different kinds or fields, 1 for equal structure, 0.5 for two leaves, else the Dice
// coefficient of the two bags.
double similitud(const Nodo& a, const Nodo& b);

// The ordered matching: a longest common subsequence of identical children as anchors, then
// between anchors the same search over corresponding children (unique kind, equal key, or a
// similarity of at least 0.5). On ties the base child is skipped first.
Pares emparejar(Hijos base, Hijos lado);
Mapa mapa_de(std::size_t n, const Pares& pares);
// Base children the matching left unmatched that reappear elsewhere in the side: first by
// structural equality, then by signature key.
Pares movimientos(Hijos base, Hijos lado, const Mapa& mapa);

struct Conmutativo {
  Mapa mapa;                // per base child
  std::vector<bool> usados; // per side child
};
// Matching regardless of order: identical, then structurally equal, then equal key, then the
// most similar (at least 0.5, the earlier side child on ties); one pass each, in base order.
Conmutativo emparejar_conmutativo(Hijos base, Hijos lado);

}  // namespace dorsk_merge
