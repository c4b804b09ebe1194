/*
 * Hashes a syntax tree bottom-up with BLAKE3, feeding each node's kind, field, text, child count
 * and child hashes to one hasher in that order, so positions and trivia do not count.
 */
#include "dorsk_core/cas.hpp"

#include <vector>

#include "base/blake3.hpp"
#include "items_hash.hpp"

namespace dorsk_core::cas {

ContentHash hash_components(std::string_view kind, std::optional<std::string_view> campo,
                            std::optional<std::string_view> texto, std::span<const ContentHash> hijos) {
  base::blake3::Hasher h;
  escribir_texto(h, kind);
  // A missing field writes 0x00 and an empty one 0x01 plus a zero length, so the two hash
  // differently.
  escribir_opcional(h, campo);
  escribir_opcional(h, texto);
  escribir_u64(h, hijos.size());
  for (const ContentHash& c : hijos) h.actualizar(c);
  return h.finalizar();
}

ContentHash hash_components(const ast::SemanticNode& n, std::span<const ContentHash> hijos) {
  auto opcional = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  return hash_components(n.kind, n.campo, opcional(n.texto), hijos);
}

ContentHash hash_node(const ast::SemanticNode& n) {
  std::vector<ContentHash> hijos;
  hijos.reserve(n.hijos.size());
  for (const ast::SemanticNode& c : n.hijos) hijos.push_back(hash_node(c));
  return hash_components(n, hijos);
}

}  // namespace dorsk_core::cas
