/*
 * Writes a tree of values as TOML text. documento first walks the whole table for keys and texts
 * that are not valid UTF-8 and fails with the key concerned before any output exists; then
 * escribir_tabla lays out key lines and headers, calling itself for nested tables. Single values
 * go through en_linea, which recurses too and keeps lists and tables on one line. The writers
 * append to a string owned by the caller, so text comes out in the order of the calls.
 */
#include "pelmo_core/valor.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.hpp"

namespace pelmo_core::modelo {
namespace {

void texto_toml(std::string_view s, std::string& out) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04X", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void flotante(double d, std::string& out) {
  if (std::isnan(d)) { out += "nan"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-inf" : "inf"; return; }
  char buf[32];
  // This overload gives the shortest text that reads back as the same double. It writes no
  // terminator, so the length must come from fin. The value 2.0 yields "2" and needs the suffix
  // below; 1e+30 already has an exponent.
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view t(buf, fin - buf);
  out += t;
  // TOML tells a float from an integer by its point or exponent.
  if (t.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

void digitos(unsigned n, int ancho, std::string& out) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", ancho, n);
  out += buf;
}

void fecha_hora(const FechaHora& f, std::string& out) {
  if (f.fecha) {
    digitos(f.fecha->anio, 4, out);
    out += '-';
    digitos(f.fecha->mes, 2, out);
    out += '-';
    digitos(f.fecha->dia, 2, out);
    if (f.hora) out += 'T';
  }
  if (f.hora) {
    digitos(f.hora->hora, 2, out);
    out += ':';
    digitos(f.hora->minuto, 2, out);
    out += ':';
    digitos(f.hora->segundo, 2, out);
    if (unsigned ns = f.hora->nanosegundo) {
      // Trailing zeros of the fraction are dropped, and the width shrinks with them so that
      // leading zeros survive: 5000000 ns loses six zeros, leaving 5 with width 3, written as
      // .005.
      int cifras = 9;
      while (ns % 10 == 0) ns /= 10, --cifras;
      out += '.';
      digitos(ns, cifras, out);
    }
  }
  if (f.desfase_minutos) {
    int m = *f.desfase_minutos;
    if (m == 0) {
      out += 'Z';
    } else {
      out += m < 0 ? '-' : '+';
      // The sign is already written, so the division works on the magnitude: -330 minutes gives
      // -05:30.
      m = std::abs(m);
      digitos(m / 60, 2, out);
      out += ':';
      digitos(m % 60, 2, out);
    }
  }
}

bool clave_desnuda(std::string_view clave) {
  // An empty key has no bare form; clave_toml then writes it as "".
  if (clave.empty()) return false;
  for (unsigned char c : clave)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool es_lista_de_tablas(const Valor& v) {
  const Lista* l = v.como<Lista>();
  // An empty list has no element to hang a [[...]] header on, so it counts as a plain value and is
  // written as [].
  if (!l || l->empty()) return false;
  for (const Valor& e : *l)
    if (!e.es<Tabla>()) return false;
  return true;
}

// Finds the first text (key or string) that TOML cannot carry.
const std::string* primer_texto_invalido(const Valor& v, const std::string& clave) {
  // A bad text is reported by the key that holds it, also from inside a list. The result points
  // into the tree or at the caller's key, so it must not outlive them.
  if (const auto* s = v.como<std::string>()) return base::utf8_valido(*s) ? nullptr : &clave;
  if (const auto* l = v.como<Lista>()) {
    for (const Valor& e : *l)
      if (auto* m = primer_texto_invalido(e, clave)) return m;
  }
  if (const auto* t = v.como<Tabla>()) {
    for (const auto& [k, e] : *t) {
      if (!base::utf8_valido(k)) return &k;
      if (auto* m = primer_texto_invalido(e, k)) return m;
    }
  }
  return nullptr;
}

void escribir_tabla(const Tabla& tabla, const std::string& ruta, std::string& out) {
  // Plain values go first: once a header is written, TOML assigns the key lines after it to that
  // table, not to this one.
  for (const auto& [k, v] : tabla) {
    if (v.es<Tabla>() || es_lista_de_tablas(v)) continue;
    out += clave_toml(k);
    out += " = ";
    en_linea(v, out);
    out += '\n';
  }
  for (const auto& [k, v] : tabla) {
    std::string sub = ruta.empty() ? clave_toml(k) : ruta + "." + clave_toml(k);
    if (const Tabla* t = v.como<Tabla>()) {
      out += (out.empty() ? "[" : "\n[") + sub + "]\n";
      escribir_tabla(*t, sub, out);
    } else if (es_lista_de_tablas(v)) {
      for (const Valor& e : *v.como<Lista>()) {
        // Each element repeats the header, which is how TOML starts a new entry of the same list.
        // The blank line before it is left out at the very start of the document.
        out += (out.empty() ? "[[" : "\n[[") + sub + "]]\n";
        escribir_tabla(*e.como<Tabla>(), sub, out);
      }
    }
  }
}

}  // namespace

std::string clave_toml(std::string_view clave) {
  if (clave_desnuda(clave)) return std::string(clave);
  std::string out;
  texto_toml(clave, out);
  return out;
}

// Does not check for UTF-8; documento does that before it gets here.
void en_linea(const Valor& valor, std::string& out) {
  const auto& v = valor.variante();
  if (const auto* s = std::get_if<std::string>(&v)) {
    texto_toml(*s, out);
  } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*n);
  } else if (const auto* d = std::get_if<double>(&v)) {
    flotante(*d, out);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (const auto* f = std::get_if<FechaHora>(&v)) {
    fecha_hora(*f, out);
  } else if (const auto* l = std::get_if<Lista>(&v)) {
    out += '[';
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (i) out += ", ";
      en_linea((*l)[i], out);
    }
    out += ']';
  } else if (const auto* t = std::get_if<Tabla>(&v)) {
    if (t->empty()) {
      out += "{}";
      return;
    }
    out += "{ ";
    bool primero = true;
    for (const auto& [k, e] : *t) {
      if (!primero) out += ", ";
      primero = false;
      out += clave_toml(k);
      out += " = ";
      en_linea(e, out);
    }
    out += " }";
  }
}

std::string en_linea(const Valor& valor) {
  std::string out;
  en_linea(valor, out);
  return out;
}

base::Resultado<std::string, std::string> documento(const Tabla& tabla) {
  for (const auto& [k, v] : tabla) {
    if (!base::utf8_valido(k)) return base::fallo(k);
    if (const std::string* mala = primer_texto_invalido(v, k)) return base::fallo(*mala);
  }
  std::string out;
  escribir_tabla(tabla, "", out);
  return out;
}

}  // namespace pelmo_core::modelo
