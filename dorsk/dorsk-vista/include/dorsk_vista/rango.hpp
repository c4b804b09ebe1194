// The range summary: which code definitions were added, removed, changed in body or signature,
// renamed or moved between a base commit and a tip commit (comparing only the two trees), how
// many commits lie between them along the tip's first parents, and the semantic-versioning
// level the changes call for. Reports nothing: a commit that cannot be read has no definitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dorsk_index/definiciones.hpp"
#include "dorsk_vista/base.hpp"

namespace dorsk_vista::rango {

using base::Id;

struct Agregada {
  friend bool operator==(const Agregada&, const Agregada&) = default;
};
struct Borrada {
  friend bool operator==(const Borrada&, const Borrada&) = default;
};
struct Cuerpo {  // same path and name; only the body changed
  friend bool operator==(const Cuerpo&, const Cuerpo&) = default;
};
struct Firma {  // same path and name; the signature changed too
  friend bool operator==(const Firma&, const Firma&) = default;
};
struct Renombrada {
  std::string antes;
  friend bool operator==(const Renombrada&, const Renombrada&) = default;
};
struct Movida {
  std::string ruta_antes;
  std::optional<std::string> nombre_antes;  // only when the name changed too
  friend bool operator==(const Movida&, const Movida&) = default;
};
using QueCambio = std::variant<Agregada, Borrada, Cuerpo, Firma, Renombrada, Movida>;
std::string_view nombre(const QueCambio& que);

struct CambioEnRango {
  std::string ruta;    // the tip's, or the base's for `Borrada`
  std::string nombre;  // likewise
  QueCambio que;
  bool publica = false;  // exported on at least one side

  friend bool operator==(const CambioEnRango&, const CambioEnRango&) = default;
};

enum class Semver : std::uint8_t { Major = 0, Minor = 1, Patch = 2 };
std::string_view nombre(Semver s);

struct ResumenRango {
  Id base{};
  Id tip{};
  std::uint64_t commits = 0;  // from the tip (included) toward the base (excluded), at most kMaxCommits
  std::vector<CambioEnRango> cambios;  // by ruta, then nombre
  Semver semver = Semver::Patch;
};

inline constexpr std::uint64_t kMaxCommits = 100000;

ResumenRango resumen_de_rango(const base::PersistentRepo& repo, const Id& base, const Id& tip);

// The commit two histories grew apart from: the newest commit (by commit time) that is `a` or
// an ancestor of it and also `b` or an ancestor of it, over all parents. None when they share
// no readable commit; an unreadable commit ends the walk along its line.
std::optional<Id> base_comun(const base::PersistentRepo& repo, const Id& a, const Id& b);

// Every definition of the commit's tree with its full path, in tree order; none when the commit
// cannot be read.
dorsk_index::Definiciones defs_de(const base::PersistentRepo& repo, const Id& commit);

}  // namespace dorsk_vista::rango
