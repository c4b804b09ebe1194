// Trees (directory listings) and conflict values, both stored as the `bytes` of an object.
//
// A tree entry's name is one path component: never empty, ".", "..", nor holding "/" or NUL,
// and UTF-8. Trees are written out to disk, so a tree naming anything else is refused when it
// is built and when it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "format/cable.hpp"
#include "format/error.hpp"
#include "format/tipos.hpp"

namespace format::grafo {

enum class TipoEntrada : std::uint8_t {
  Archivo = 0,
  Subarbol = 1,
  Ejecutable = 2,
  Enlace = 3,        // the content is the link target as UTF-8
  Conflictuado = 4,  // the id names a `ValorConflictuado` object
};

struct EntradaArbol {
  std::string nombre;
  TipoEntrada tipo = TipoEntrada::Archivo;
  cable::Id id{};

  friend bool operator==(const EntradaArbol&, const EntradaArbol&) = default;
};

struct Arbol {
  std::uint32_t version = 1;
  std::vector<EntradaArbol> entradas;  // sorted by name, byte order

  // The tree version is checked after the whole tree decodes; trailing bytes are ignored.
  static base::Resultado<Arbol, ErrorFormato> deserializar(base::VistaBytes bytes);

  friend bool operator==(const Arbol&, const Arbol&) = default;
};

// The tree object of `entradas` in any order: sorted by name, `bytes` = the version-1 tree,
// `refs` = the ids in that order. Fails with `ArbolInescribible` on a name no tree may hold
// and with `ArbolRepetido` when two entries share a name: no folder can be written from such
// a tree, so it is never stored.
base::Resultado<tipos::Objeto, ErrorFormato> objeto_arbol(std::vector<EntradaArbol> entradas);

struct TerminoConflicto {
  TipoEntrada tipo = TipoEntrada::Archivo;
  cable::Id id{};

  friend bool operator==(const TerminoConflicto&, const TerminoConflicto&) = default;
};

// The versions of a path that did not merge: `lados` has one term more than `bases`; an absent
// term means the path does not exist on that side or base.
struct ValorConflictuado {
  std::uint32_t version = 1;
  std::vector<std::optional<TerminoConflicto>> lados;
  std::vector<std::optional<TerminoConflicto>> bases;

  // Checks the version first, then the decoding, then the odd invariant.
  static base::Resultado<ValorConflictuado, ErrorFormato> deserializar(base::VistaBytes bytes);
  base::Bytes serializar() const;

  friend bool operator==(const ValorConflictuado&, const ValorConflictuado&) = default;
};

}  // namespace format::grafo
