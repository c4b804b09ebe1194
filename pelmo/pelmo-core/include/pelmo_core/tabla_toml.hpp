// Rewriting one top-level table of a TOML document while every byte outside it stays as it
// was (comments, blank lines, key order, quoting). The table is found in each form TOML
// allows: a `[name]` section with its `[name.x]` / `[[name.x]]` sub-sections wherever they
// stand, an inline `name = {…}` or dotted `name.x = …` keys at the top level. Its entries are
// replaced right under its `[name]` header, sub-tables written inline; a document without
// that header gets a `[name]` section at its end.
//
// The result is read back before it is returned: everything but the table must read as it did
// and the table as the new one, or the edit is refused. So a layout this editor does not
// follow is never written wrong; it is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace pelmo_core::tabla_toml {

enum class Error : std::uint8_t {
  Documento,  // the document is not TOML
  Tabla,      // the new table's text is not TOML, or nests deeper than one sub-table level
  Forma,      // the edit would not read back as asked (a layout beyond this editor)
};
std::string_view texto(Error e);

// `documento` with the top-level table `nombre` holding exactly the entries of `tabla`, a TOML
// document whose top-level keys become the entries in its order (its `[x]` sections inline).
// An empty `tabla` removes the table, header included.
base::Resultado<std::string, Error> reemplazar(std::string_view documento, std::string_view nombre,
                                               std::string_view tabla);

}  // namespace pelmo_core::tabla_toml
