// The three labels written after the markers of a conflict block, shared by the line merge and
// the structural merge. They are written as given: no escaping, no check for line breaks.
#pragma once

#include <string>

namespace dorsk_merge {

struct Rotulos {
  std::string izquierda = "izquierda";
  std::string base = "base";
  std::string derecha = "derecha";

  // "izquierda", "base", "derecha".
  static Rotulos por_defecto() { return {}; }
};

}  // namespace dorsk_merge
