// Test helpers: the shared temporary folder and file writing, and the golden-line form
// of a defect (severity, path, field, identifier and arguments; independent of catalog texts).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/prueba.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_core::prueba {

using base::prueba::CarpetaTemporal;
using base::prueba::escribir;

inline std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void mensaje_en_linea(const Mensaje& m, std::string& out) {
  out += m.id();
  if (m.args().empty()) return;
  out += '(';
  bool primero = true;
  for (const auto& [nombre, valor] : m.args()) {
    if (!primero) out += ", ";
    primero = false;
    out += nombre;
    out += '=';
    if (valor.texto()) {
      for (char c : *valor.texto()) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    else mensaje_en_linea(*valor.mensaje(), out);
  }
  out += ')';
}

// "error content/post/x.md [slug] pelmo-def-wrong-kind"
inline std::string golden(const Defecto& d) {
  std::string out = d.es_error() ? "error " : "warning ";
  out += d.ruta;
  if (d.campo) out += " [" + *d.campo + "]";
  out += ' ';
  mensaje_en_linea(*d.mensaje, out);
  return out;
}

inline std::string golden(const std::vector<Defecto>& ds) {
  std::string out;
  for (const auto& d : ds) out += golden(d) + "\n";
  return out;
}

}  // namespace pelmo_core::prueba
