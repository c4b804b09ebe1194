// The content hash of a syntax tree: BLAKE3-256 over each node's kind, field, leaf text and
// its children's hashes, bottom-up. Spans, comments, blanks and fingerprints never count, so
// nodes equal under SemanticNode equality hash equally wherever they sit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dorsk_core/ast.hpp"

namespace dorsk_core::cas {

// 32 raw bytes, also in the compact binary serialization (no length prefix).
using ContentHash = std::array<std::uint8_t, 32>;

ContentHash hash_node(const ast::SemanticNode& nodo);

// The hash of one node from its parts: len(kind) u64le, kind; field and leaf text each as 0x00
// or 0x01, len u64le, bytes; the child count u64le; the children's hashes.
ContentHash hash_components(std::string_view kind, std::optional<std::string_view> campo,
                            std::optional<std::string_view> texto, std::span<const ContentHash> hijos);
// The same with the kind, field and leaf text of `nodo` and the given child hashes.
ContentHash hash_components(const ast::SemanticNode& nodo, std::span<const ContentHash> hijos);

}  // namespace dorsk_core::cas
