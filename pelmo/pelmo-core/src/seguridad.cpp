/*
 * Checks paths and language codes one segment at a time, stopping at the first that breaks a rule.
 * The text is judged exactly as given: nothing is decoded or normalised.
 */
#include "seguridad.hpp"

namespace pelmo_core::seguridad {
namespace {

bool segmentos_seguros(std::string_view ruta, bool vacios_permitidos) {
  if (ruta.find('\\') != std::string_view::npos || ruta.find('\0') != std::string_view::npos) return false;
  while (true) {
    std::size_t fin = ruta.find('/');
    std::string_view tramo = ruta.substr(0, fin);
    if (tramo == "." || tramo == ".." || (tramo.empty() && !vacios_permitidos)) return false;
    // Must precede the cut below: npos + 1 wraps to 0, so the last segment would be read forever.
    if (fin == std::string_view::npos) return true;
    ruta.remove_prefix(fin + 1);
  }
}

bool alnum(char c, bool digitos) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digitos && c >= '0' && c <= '9');
}

}  // namespace

bool tramo_seguro(std::string_view ruta) { return segmentos_seguros(ruta, false); }

bool direccion_segura(std::string_view ruta) {
  if (ruta.empty() || ruta == "/") return true;
  // Only one slash goes at each end: "/a/b/" becomes "a/b", but "//a" keeps an empty first segment
  // and is refused. The lone "/" has already returned, so `back()` never sees an empty text.
  if (ruta.front() == '/') ruta.remove_prefix(1);
  if (ruta.back() == '/') ruta.remove_suffix(1);
  return segmentos_seguros(ruta, false);
}

bool carpeta_interior(std::string_view ruta) {
  if (ruta.empty() || ruta.front() == '/') return false;
  if (ruta.find('\\') != std::string_view::npos || ruta.find('\0') != std::string_view::npos) return false;
  while (true) {
    std::size_t fin = ruta.find('/');
    // Unlike `segmentos_seguros`, this accepts "." and empty segments, as in "./a//b".
    if (ruta.substr(0, fin) == "..") return false;
    if (fin == std::string_view::npos) return true;
    ruta.remove_prefix(fin + 1);
  }
}

bool codigo_idioma(std::string_view codigo) {
  bool primero = true;
  while (true) {
    std::size_t fin = codigo.find('-');
    std::string_view sub = codigo.substr(0, fin);
    // "es-419" passes, since digits are allowed after the first subtag; "e" is too short.
    std::size_t minimo = primero ? 2 : 1;
    if (sub.size() < minimo || sub.size() > 8) return false;
    for (char c : sub)
      if (!alnum(c, !primero)) return false;
    if (fin == std::string_view::npos) return true;
    codigo.remove_prefix(fin + 1);
    primero = false;
  }
}

}  // namespace pelmo_core::seguridad
