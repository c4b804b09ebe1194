// The walk's texts are fixed Spanish templates whose "{}" are filled in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace keldo_core {

inline std::string componer(std::string_view plantilla, std::initializer_list<std::string_view> valores) {
  std::string out;
  out.reserve(plantilla.size() + 32);
  for (std::string_view v : valores) {
    const size_t donde = plantilla.find("{}");
    if (donde == std::string_view::npos) break;
    out.append(plantilla.substr(0, donde)).append(v);
    plantilla.remove_prefix(donde + 2);
  }
  return out.append(plantilla);
}

}  // namespace keldo_core
