// The files of cliente/ as the build embeds them, keyed by file name.
#pragma once

#include <span>
#include <string_view>

namespace pelmo_proyectar::cliente {

struct Incorporado {
  std::string_view nombre;
  std::string_view texto;
};

std::span<const Incorporado> incorporados();

}  // namespace pelmo_proyectar::cliente
