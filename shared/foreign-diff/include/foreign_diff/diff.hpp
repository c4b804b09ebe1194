// The shortest edit script between two sequences of lines (Myers' algorithm in linear space,
// always run to the end: the script is minimal, however long it takes), with its changes
// slid along identical neighbouring lines so that they gather, and a removal and an
// insertion at one place folded into one replacement. Lines are byte strings compared
// exactly; the caller decides what a line is (with or without its line feed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace foreign_diff {

enum class Clase : std::uint8_t {
  Igual,       // old[viejo, +largo_viejo) equals new[nuevo, +largo_nuevo) (same lengths)
  Quitada,     // old[viejo, +largo_viejo) is gone; it stood before new[nuevo] (largo_nuevo 0)
  Insertada,   // new[nuevo, +largo_nuevo) is added before old[viejo] (largo_viejo 0)
  Reemplazada  // old[viejo, +largo_viejo) became new[nuevo, +largo_nuevo)
};

struct Operacion {
  Clase clase;
  std::size_t viejo;
  std::size_t largo_viejo;
  std::size_t nuevo;
  std::size_t largo_nuevo;
  bool operator==(const Operacion&) const = default;
};

// The operations cover both sequences in order, without gaps; two neighbours are never
// both `Igual`, and no change is ever next to another change (they would be one).
// Empty when both sequences are empty.
std::vector<Operacion> comparar(std::span<const std::string_view> viejo, std::span<const std::string_view> nuevo);

// The lines of a text, each with its line feed; a last line without one is kept as it is.
std::vector<std::string_view> lineas(std::string_view texto);

}  // namespace foreign_diff
