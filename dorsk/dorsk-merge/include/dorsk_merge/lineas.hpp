// The three-way line merge: base, left and right texts give one text carrying both sides'
// changes, with a labelled conflict block wherever the sides changed the same or neighbouring
// base lines differently. A line ends just after its line feed (a carriage return is an
// ordinary byte); lines compare as whole byte strings. It never fails and has no side effects.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorsk_merge/rotulos.hpp"

namespace dorsk_merge::lineas {

// One side's change against the base: base lines [inicio, fin) became `lineas` (empty for a
// deletion; inicio == fin for an insertion before base line `inicio`).
struct Cambio {
  std::span<const std::string_view> lineas;
  std::size_t inicio = 0;
  std::size_t fin = 0;
};

// A run of base lines touched by changes of either side: indices into each side's changes.
struct Region {
  std::vector<std::size_t> izquierda;
  std::vector<std::size_t> derecha;
  std::size_t inicio = 0;
  std::size_t fin = 0;
};

// `conflictos` == 0 is the clean outcome; otherwise `texto` holds that many conflict blocks.
struct ResultadoLineas {
  std::string texto;
  std::size_t conflictos = 0;
  bool limpio() const { return conflictos == 0; }
};

// A side's changes against the base, ascending and disjoint; `lineas` points into `lado`.
std::vector<Cambio> cambios(std::span<const std::string_view> base, std::span<const std::string_view> lado);

// The changes of both sides grouped into regions: a change that starts where the current
// region ends (or inside it) joins it.
std::vector<Region> regiones(std::span<const Cambio> izquierda, std::span<const Cambio> derecha);

ResultadoLineas merge_lineas(std::string_view base, std::string_view izquierda, std::string_view derecha,
                             const Rotulos& rotulos = Rotulos::por_defecto());

}  // namespace dorsk_merge::lineas
