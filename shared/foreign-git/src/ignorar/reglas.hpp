// The rules of one ".gitignore" and the verdict they give on a path below their directory.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "foreign_git/ignorar.hpp"
#include "ignorar/tramo.hpp"

namespace foreign_git::ignorar {

// One pattern line.
struct Regla {
  std::vector<Tramo> tramos;
  bool negada = false;    // "!": a match re-includes
  bool solo_dir = false;  // a trailing "/": directories only
  bool anclada = false;   // has a "/" (other than trailing): matched against the whole relative path
  bool operator==(const Regla&) const = default;
};

// One line to a rule; nothing for blank lines, comments, a lone "!" and only slashes.
std::optional<Regla> regla(std::string_view linea);

enum class Veredicto { SinOpinion, Ignora, Reincluye };

struct Reglas {
  std::vector<Regla> lista;  // file order

  // The rules of a ".gitignore" text (LF or CRLF line ends).
  static Reglas leer(std::string_view texto);

  // The verdict on `resto` (relative to the rules' directory): the last matching line wins.
  Veredicto decide(std::string_view resto, bool es_dir) const;
};

}  // namespace foreign_git::ignorar
