// String-keyed hash maps looked up by `std::string_view`: a lookup builds no `std::string`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base {

struct HashTexto : std::hash<std::string_view> {
  using is_transparent = void;
};

template <class Valor>
using MapaTexto = std::unordered_map<std::string, Valor, HashTexto, std::equal_to<>>;

}  // namespace base
