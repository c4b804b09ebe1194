// The definitions of a source file (functions, methods, types, classes, modules, macros ...),
// each with its name, whether it is public, its token text and three hashes that tell kinds of
// change apart: `firma` survives a change inside a body, `hash_alfa` a change of the
// definition's own name or of its local names, and all three survive comments and blanks.
// Records are listed in document order, an enclosing definition before those inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/binario.hpp"
#include "dorsk_core/ast.hpp"
#include "dorsk_core/cas.hpp"
#include "dorsk_core/parse.hpp"

namespace dorsk_index {

using dorsk_core::cas::ContentHash;

struct DefIndexada {
  ContentHash hash{};       // content hash of the definition node
  ContentHash hash_alfa{};  // alpha-equivalent hash in the file's dialect
  ContentHash firma{};      // content hash without the body, for function-like kinds
  bool publica = false;     // Rust `pub` exactly, or a C function not marked static
  std::string nombre;
  std::string ruta;         // the caller's path, the same in every record of one call
  std::string texto;        // token text of the definition node

  friend bool operator==(const DefIndexada&, const DefIndexada&) = default;
};

using Definiciones = std::vector<DefIndexada>;

// Parses `texto` in `dialecto` and lists its definitions; a text that does not parse has none.
Definiciones extraer_definiciones(dorsk_core::parse::Dialect dialecto, std::string_view ruta, std::string_view texto);

// Appends the definitions of the tree under `nodo` to `lista`.
void recolectar(dorsk_core::parse::Dialect dialecto, const dorsk_core::ast::SemanticNode& nodo, std::string_view ruta,
                Definiciones& lista);

// The node's name when it is a definition: its `name` child, or the identifier at the end of
// its declarator chain (at most 11 declarators deep).
std::optional<std::string> nombre_de(const dorsk_core::ast::SemanticNode& nodo);

// The content hash of the node without its direct `body` children, for function-like kinds
// that have one; otherwise the node's own content hash.
ContentHash firma_hash(const dorsk_core::ast::SemanticNode& nodo);

// The compact binary form: the three hashes raw, publica as one byte, then nombre, ruta and
// texto; a list is a count followed by the records.
void escribir(base::binario::Escritor& e, const DefIndexada& d);
void escribir(base::binario::Escritor& e, const Definiciones& lista);
base::binario::Res<DefIndexada> leer_definicion(base::binario::Lector& l);
base::binario::Res<Definiciones> leer_definiciones(base::binario::Lector& l);

}  // namespace dorsk_index
