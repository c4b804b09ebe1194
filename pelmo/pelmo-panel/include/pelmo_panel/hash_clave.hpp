// A string hash keyed with a random key drawn once per process, for the panel's tables whose
// keys clients choose (typed names, addresses): nobody can aim a flood of keys at one bucket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo_panel {

struct HashClave {
  using is_transparent = void;
  std::size_t operator()(std::string_view clave) const noexcept;
};

}  // namespace pelmo_panel
