/*
 * Replaces `{name}` marks in a template with parts of a request, and lists the names it would not
 * replace. Both functions scan alike: a mark runs from a `{` to the next `}`, so in `{x{path}` the
 * name is `x{path`. Filling never fails, since unknown or unclosed marks are copied as they stand.
 */
#include "keldo_core/plantilla.hpp"

#include <array>

namespace keldo_core::plantilla {

namespace {

// Must name the same marks as the branches of `llenar_texto`; a name missing here would be filled
// in and yet reported as unknown.
constexpr std::array<std::string_view, 7> kConocidos = {"path", "uri", "dir", "file", "host", "query", "scheme"};

bool conocido(std::string_view nombre) {
  for (std::string_view c : kConocidos)
    if (c == nombre) return true;
  return false;
}

}  // namespace

std::string Plantilla::llenar_texto(std::string_view texto, std::string_view path, std::string_view query,
                                   std::string_view host, std::string_view scheme) {
  std::string out;
  out.reserve(texto.size() + path.size());
  std::string_view resto = texto;
  // For "/a/b.txt" the last slash is at 2, so `dir` gives "/a/" with its slash and `file` gives
  // "b.txt". Without a slash they give "/" and the whole path.
  const size_t barra = path.rfind('/');
  while (true) {
    const size_t abre = resto.find('{');
    if (abre == std::string_view::npos) break;
    out.append(resto.substr(0, abre));
    const size_t cierra = resto.find('}', abre + 1);
    if (cierra == std::string_view::npos) {
      // The text before the brace is already in `out`, so only that is removed; the brace and the
      // rest are appended after the loop.
      resto.remove_prefix(abre);
      break;
    }
    const std::string_view nombre = resto.substr(abre + 1, cierra - abre - 1);
    if (nombre == "path") {
      out.append(path);
    } else if (nombre == "uri") {
      out.append(path);
      if (!query.empty()) out.append("?").append(query);
    } else if (nombre == "dir") {
      out.append(barra == std::string_view::npos ? std::string_view("/") : path.substr(0, barra + 1));
    } else if (nombre == "file") {
      out.append(barra == std::string_view::npos ? path : path.substr(barra + 1));
    } else if (nombre == "host") {
      out.append(host);
    } else if (nombre == "query") {
      out.append(query);
    } else if (nombre == "scheme") {
      out.append(scheme);
    } else {
      out.append(resto.substr(abre, cierra - abre + 1));
    }
    // Goes on behind the mark in the template, so braces inside an inserted value are not expanded
    // again.
    resto.remove_prefix(cierra + 1);
  }
  out.append(resto);
  return out;
}

std::vector<std::string> Plantilla::desconocidos() const {
  std::vector<std::string> nombres;
  std::string_view resto = texto_;
  while (true) {
    const size_t abre = resto.find('{');
    if (abre == std::string_view::npos) return nombres;
    const size_t cierra = resto.find('}', abre + 1);
    if (cierra == std::string_view::npos) {
      // An unclosed mark is reported as all the text behind its brace. Repeated names are listed
      // once per occurrence.
      nombres.emplace_back(resto.substr(abre + 1));
      return nombres;
    }
    const std::string_view nombre = resto.substr(abre + 1, cierra - abre - 1);
    if (!conocido(nombre)) nombres.emplace_back(nombre);
    resto.remove_prefix(cierra + 1);
  }
}

}  // namespace keldo_core::plantilla
