// keldo's configuration text: the object notation read into the records of `modelo` and
// written back in its pretty layout. Reading stops at the first problem with one error that
// says where (line and column from 1, the column counting bytes) and what, in English; every
// record refuses keys it does not have and keys given twice, and takes the defaults of its
// table for keys left out. Writing names every key in declaration order (routes and match
// conditions leave out what imposes nothing), so the written text reads back equal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"

namespace keldo_core::notacion {

// The file-name extension of configuration files and of the site files of `sites.d`.
inline constexpr std::string_view kExtension = "conf";

// Nesting levels that reading and writing allow, the top-level record included.
inline constexpr int kLimiteAnidado = 128;

struct ErrorLectura {
  size_t linea = 0;
  size_t columna = 0;
  std::string mensaje;
  bool operator==(const ErrorLectura&) const = default;
};
// "{line}:{column}: {message}"; the loader puts the file's path and ": " in front.
std::string mensaje(const ErrorLectura& e);

struct ErrorEscritura {
  std::string mensaje;
};
inline std::string mensaje(const ErrorEscritura& e) { return e.mensaje; }

// The configuration file: a `Config`, optionally preceded by `#![enable(...)]` attributes.
base::Resultado<modelo::Config, ErrorLectura> leer_config(std::string_view texto);
// One site file of `sites.d`: a `Sitio`, by the same rules.
base::Resultado<modelo::Sitio, ErrorLectura> leer_sitio(std::string_view texto);

base::Resultado<std::string, ErrorEscritura> escribir_config(const modelo::Config& config);
// A text as a quoted string of the notation that reads back to the same bytes, for a value
// placed into a configuration written by hand.
std::string texto(std::string_view valor);
base::Resultado<std::string, ErrorEscritura> escribir_sitio(const modelo::Sitio& sitio);

}  // namespace keldo_core::notacion
