// The theme stylesheet: a resolved theme's tokens published as `--pt-*` custom properties in
// one `:root` rule, a line feed, then the fixed stylesheet that says how each base, header
// layout and the shop use them and that feeds the blocks' `--pb-*` properties. Equal themes
// give byte-equal text, so the asset keeps its fingerprinted name.
#pragma once

#include <string>

#include "pelmo_core/tema.hpp"

namespace pelmo_proyectar::tema {

std::string css(const pelmo_core::tema::Resuelto& tema);

}  // namespace pelmo_proyectar::tema
