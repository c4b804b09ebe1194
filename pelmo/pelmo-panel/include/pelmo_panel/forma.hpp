// The panel's text codecs at its edges: urlencoded forms and queries, link components, HTML
// escaping, one cookie out of the joined cookie text, multipart/form-data bodies and uploaded
// file names. Pure functions; none fails: what cannot be used comes back empty or absent.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace pelmo_panel::forma {

// Sorted by key, bytewise; each key once.
using Campos = std::map<std::string, std::string, std::less<>>;

struct Archivo {
  std::string nombre;
  base::VistaBytes bytes;  // lent from the body that was parsed: a 32 MiB upload is never copied
  bool operator==(const Archivo& o) const {
    return nombre == o.nombre && base::como_texto(bytes) == base::como_texto(o.bytes);
  }
};

struct Multiparte {
  Campos campos;
  std::optional<Archivo> archivo;  // the last part with a file name
  bool operator==(const Multiparte&) const = default;
};

// "a=1&b&a=2": pieces split at "&" (empty ones dropped), each at its first "="; the last of a
// repeated key wins.
Campos campos(std::string_view texto);
// "%XX" with two hex digits is that byte, a lone "%" stays, "+" is a space; the bytes are read
// as UTF-8 with U+FFFD for each invalid sequence.
std::string decodificar(std::string_view componente);
// Every byte but ASCII letters, digits and "-._~" as "%XX" (uppercase hex).
std::string codificar(std::string_view texto);
// &, <, >, " and ' as entities.
std::string esc(std::string_view texto);
// The value of the first "name=value" piece (pieces split at ";", trimmed) whose name is
// exactly `nombre`; the value is kept as sent.
std::optional<std::string> cookie(std::optional<std::string_view> texto, std::string_view nombre);
// Absent when the content type names no boundary or a part is malformed (no empty line after
// its head, no content-disposition, no name); fewer than two delimiters give an empty result.
// The file's bytes are a view into `cuerpo`.
std::optional<Multiparte> multiparte(std::string_view tipo, base::VistaBytes cuerpo);
// The last path component, trimmed, lowercased, every character but [a-z0-9._-] as "-";
// absent when empty, dotted at the start, holding "..", or over 120 bytes.
std::optional<std::string> nombre_seguro(std::string_view nombre);
// `nombre_seguro` of a name whose extension is one of the media kinds the site accepts.
std::optional<std::string> nombre_de_medio(std::string_view nombre);

}  // namespace pelmo_panel::forma
