// The built-in catalogs, embedded at build time from catalogos/*.ftl: ("es-PE", text),
// ("qu-PE", text), ("en-US", text), in that order.
#pragma once

#include <span>
#include <string_view>

namespace lokia_localize {

struct CatalogoIncorporado {
  std::string_view locale;
  std::string_view texto;
};

std::span<const CatalogoIncorporado> catalogos_incorporados();

}  // namespace lokia_localize
