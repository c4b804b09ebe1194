// One slash-separated piece of an ignore pattern, and anchored patterns against whole paths.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ignorar/comodin.hpp"

namespace foreign_git::ignorar {

struct Tramo {
  struct DobleEstrella {  // exactly "**": spans components inside an anchored pattern
    bool operator==(const DobleEstrella&) const = default;
  };
  struct Literal {  // no special character: byte-for-byte equality
    std::string texto;
    bool operator==(const Literal&) const = default;
  };
  struct Sufijo {  // "*" then plain text: the component ends with the text
    std::string texto;
    bool operator==(const Sufijo&) const = default;
  };
  using Forma = std::variant<DobleEstrella, Literal, Sufijo, Comodin>;

  static Tramo de(std::string_view pieza);

  // Whether the piece matches one path component.
  bool casa(std::string_view componente) const;
  bool doble_estrella() const { return std::holds_alternative<DobleEstrella>(forma); }

  bool operator==(const Tramo&) const = default;

  Forma forma;
};

// An anchored pattern against all the components of a path: "**" takes any number of
// components, possibly none, except as the last piece, where it needs at least one (so
// "dir/**" matches what is inside "dir" but not "dir").
bool casa_tramos(std::span<const Tramo> tramos, std::span<const std::string_view> componentes);

}  // namespace foreign_git::ignorar
