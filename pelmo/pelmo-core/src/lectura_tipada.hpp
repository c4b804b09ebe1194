// Typed reading of records from toml++ nodes: each failure throws `Falla` (caught by the
// reading's entry point, never beyond this library) with the message and the place of the
// fault; `texto_error` frames it against the source text.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmo_core/valor.hpp"

namespace pelmo_core::lectura {

struct Falla {
  std::string mensaje;
  std::optional<::toml::source_region> lugar;
  std::vector<std::string> claves;  // the key path, shown only when there is no place
};

// The whole error text, every line ending with a line break.
std::string texto_error(const Falla& falla, std::string_view fuente);

// Parses a document; a syntax error becomes a positioned `Falla`.
::toml::table analizar(std::string_view fuente);

[[noreturn]] void fallar(std::string mensaje, const ::toml::source_region& lugar);

// How a found value reads in "invalid type" messages: `string "x"`, "integer `1`", "map"...
std::string hallado(const ::toml::node& nodo);
[[noreturn]] void tipo_invalido(const ::toml::node& nodo, std::string_view esperado);

std::string texto(const ::toml::node& nodo);
bool booleano(const ::toml::node& nodo);
std::uint64_t tamano(const ::toml::node& nodo);
std::uint32_t entero32(const ::toml::node& nodo);  // 0 to 4294967295

// The entries of a table in the order they stand in the source.
std::vector<std::pair<const ::toml::key*, const ::toml::node*>> en_orden(const ::toml::table& tabla);

// An array, element by element ("a sequence").
void secuencia(const ::toml::node& nodo, const std::function<void(const ::toml::node&)>& elemento);
// A table read as a map, pair by pair in source order ("a map").
void mapa(const ::toml::node& nodo, const std::function<void(const std::string&, const ::toml::node&)>& par);

struct CampoDe {
  const char* clave;
  bool requerido;
  std::function<void(const ::toml::node&)> leer;
};

struct Registro {
  const char* nombre;  // "Tipo" reads as "struct Tipo" in messages
  std::initializer_list<CampoDe> campos;
  bool rechazar_desconocidas = false;
  // Where a missing key is blamed; the node's own place when absent.
  std::optional<::toml::source_region> lugar = std::nullopt;
};

// A record from a table (by key) or an array (by position); a date-time reads as a table
// without keys.
void registro(const ::toml::node& nodo, const Registro& r);

// A record's value converted to the site model's TOML value.
modelo::Valor a_valor(const ::toml::node& nodo);
modelo::Tabla a_tabla(const ::toml::table& tabla);

}  // namespace pelmo_core::lectura
