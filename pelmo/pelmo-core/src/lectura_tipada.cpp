/*
 * Reads TOML nodes as typed values and words the errors. The readers check the kind of a node and
 * throw `Falla` with its position at the first mismatch; `registro`, `mapa` and `secuencia` walk
 * the containers and hand each item to a callback, which usually calls another reader. Whoever
 * catches the `Falla` gives it to `texto_error` with the same source text, so the failing line can
 * be quoted. `a_valor` and `a_tabla` instead copy nodes of any kind into the model.
 */
#include "lectura_tipada.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pelmo_core::lectura {
namespace {

// Counts code points by skipping UTF-8 continuation bytes: "año" has 4 bytes and counts as 3.
std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Lines count from 1; a number past the end gives an empty line, without its line break in any
// case.
std::string_view linea_de(std::string_view fuente, std::size_t numero) {
  for (std::size_t i = 1; i < numero; ++i) {
    std::size_t fin = fuente.find('\n');
    if (fin == std::string_view::npos) return {};
    fuente.remove_prefix(fin + 1);
  }
  return fuente.substr(0, fuente.find('\n'));
}

// As a debug-printed string: quoted, with backslash escapes for quotes and control characters.
std::string citado(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char u[12];
          std::snprintf(u, sizeof u, "\\u{%x}", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string flotante(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Room enough for fixed notation, where the largest double has 309 digits before the point.
  char buf[400];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string t(buf, fin);
  // A whole number prints without a point, so 3.0 would read like the integer 3.
  if (t.find('.') == std::string::npos) t += ".0";
  return t;
}

std::string lista_de_claves(std::initializer_list<CampoDe> campos) {
  std::string out;
  for (const CampoDe& c : campos) {
    if (!out.empty()) out += ", ";
    out += '`';
    out += c.clave;
    out += '`';
  }
  return out;
}

}  // namespace

std::string texto_error(const Falla& falla, std::string_view fuente) {
  std::string out;
  if (falla.lugar) {
    const auto& l = *falla.lugar;
    // Raised to 1 so that an unset position cannot make the subtraction below wrap.
    std::size_t linea = std::max<std::size_t>(l.begin.line, 1), columna = std::max<std::size_t>(l.begin.column, 1);
    std::string_view contenido = linea_de(fuente, linea);
    std::string numero = std::to_string(linea);
    std::string margen(numero.size() + 1, ' ');
    // The characters from the column to the end of the line. For "fonts = 12" with column 9 and
    // end 11 it is 10 - 9 + 1 = 2, and both digits get a mark.
    std::size_t resto = caracteres(contenido) >= columna ? caracteres(contenido) - columna + 1 : 0;
    std::size_t marcas = (l.end.line == l.begin.line && l.end.column > l.begin.column) ? l.end.column - l.begin.column : resto;
    // A region that spans lines is marked to the end of its first line, and an error past the end
    // still gets one mark.
    marcas = std::max<std::size_t>(std::min(marcas, resto), 1);
    out += "TOML parse error at line " + numero + ", column " + std::to_string(columna) + "\n";
    out += margen + "|\n";
    out += numero + " | ";
    out += contenido;
    out += "\n" + margen + "|" + std::string(columna, ' ') + std::string(marcas, '^') + "\n";
  }
  out += falla.mensaje + "\n";
  // The key path stands in for a missing position: "theme" and "logo" print as in `theme.logo`.
  if (!falla.lugar && !falla.claves.empty()) {
    std::string ruta;
    for (const auto& c : falla.claves) ruta += (ruta.empty() ? "" : ".") + c;
    out += "in `" + ruta + "`\n";
  }
  return out;
}

::toml::table analizar(std::string_view fuente) {
  try {
    return ::toml::parse(fuente);
  } catch (const ::toml::parse_error& e) {
    // Syntax errors take the same type as the readers' errors, so callers have one exception to
    // catch.
    throw Falla{std::string(e.description()), e.source(), {}};
  }
}

void fallar(std::string mensaje, const ::toml::source_region& lugar) { throw Falla{std::move(mensaje), lugar, {}}; }

std::string hallado(const ::toml::node& n) {
  switch (n.type()) {
    case ::toml::node_type::string: return "string " + citado(n.as_string()->get());
    case ::toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case ::toml::node_type::floating_point: return "floating point `" + flotante(n.as_floating_point()->get()) + "`";
    case ::toml::node_type::boolean: return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case ::toml::node_type::array: return "sequence";
    default: return "map";  // tables, and date-times, which read as tables
  }
}

// Throws in every case, which is why the readers below can end with this call and have no return
// after it.
void tipo_invalido(const ::toml::node& n, std::string_view esperado) {
  fallar("invalid type: " + hallado(n) + ", expected " + std::string(esperado), n.source());
}

std::string texto(const ::toml::node& n) {
  if (const auto* s = n.as_string()) return s->get();
  tipo_invalido(n, "a string");
}

bool booleano(const ::toml::node& n) {
  if (const auto* b = n.as_boolean()) return b->get();
  tipo_invalido(n, "a boolean");
}

std::uint64_t tamano(const ::toml::node& n) {
  if (const auto* i = n.as_integer()) {
    // The parser stores signed 64-bit integers, so only negative numbers fall outside the unsigned
    // range.
    if (i->get() < 0) fallar("invalid value: " + hallado(n) + ", expected usize", n.source());
    return static_cast<std::uint64_t>(i->get());
  }
  tipo_invalido(n, "usize");
}

std::uint32_t entero32(const ::toml::node& n) {
  if (const auto* i = n.as_integer()) {
    // Checked before the cast, which would otherwise cut the number: 4294967295 passes and
    // 4294967296 is refused.
    if (i->get() < 0 || i->get() > std::numeric_limits<std::uint32_t>::max())
      fallar("invalid value: " + hallado(n) + ", expected u32", n.source());
    return static_cast<std::uint32_t>(i->get());
  }
  tipo_invalido(n, "u32");
}

// A TOML table iterates by key, not as written. Sorting by source position makes the first error
// reported the first one in the file. The pointers lead into `tabla`, which must outlive the
// result.
std::vector<std::pair<const ::toml::key*, const ::toml::node*>> en_orden(const ::toml::table& tabla) {
  std::vector<std::pair<const ::toml::key*, const ::toml::node*>> pares;
  pares.reserve(tabla.size());
  for (const auto& [k, v] : tabla) pares.emplace_back(&k, &v);
  std::stable_sort(pares.begin(), pares.end(), [](const auto& a, const auto& b) {
    const auto &pa = a.first->source().begin, &pb = b.first->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return pares;
}

void secuencia(const ::toml::node& n, const std::function<void(const ::toml::node&)>& elemento) {
  const auto* a = n.as_array();
  if (!a) tipo_invalido(n, "a sequence");
  for (const auto& e : *a) elemento(e);
}

void mapa(const ::toml::node& n, const std::function<void(const std::string&, const ::toml::node&)>& par) {
  const auto* t = n.as_table();
  if (!t) tipo_invalido(n, "a map");
  for (const auto& [k, v] : en_orden(*t)) par(std::string(k->str()), *v);
}

void registro(const ::toml::node& n, const Registro& r) {
  const std::string estructura = std::string("struct ") + r.nombre;
  // A record may also be an array, read by position: ["EUR", 2] for the shop sets `currency` and
  // `decimals`. Optional fields past its end stay unset, and a required one throws.
  if (const auto* a = n.as_array()) {
    std::size_t i = 0;
    for (const CampoDe& c : r.campos) {
      if (i < a->size()) {
        c.leer(*a->get(i));
      } else if (c.requerido) {
        fallar("invalid length " + std::to_string(i) + ", expected " + estructura + " with " +
                   std::to_string(r.campos.size()) + " elements",
               n.source());
      }
      ++i;
    }
    return;
  }
  const auto* t = n.as_table();
  // Date-times pass this check as if they were tables without keys, so they fail below only if a
  // field is required.
  if (!t && !n.is_date_time() && !n.is_date() && !n.is_time()) tipo_invalido(n, estructura);
  std::vector<bool> vistos(r.campos.size(), false);
  if (t) {
    for (const auto& [k, v] : en_orden(*t)) {
      std::size_t i = 0;
      for (const CampoDe& c : r.campos) {
        // `i` ends as the index of the matching field, or as the number of fields when the key is
        // unknown.
        if (k->str() == c.clave) break;
        ++i;
      }
      if (i == r.campos.size()) {
        if (r.rechazar_desconocidas)
          fallar("unknown field `" + std::string(k->str()) + "`, expected one of " + lista_de_claves(r.campos),
                 k->source());
        continue;
      }
      (r.campos.begin() + i)->leer(*v);
      vistos[i] = true;
    }
  }
  std::size_t i = 0;
  for (const CampoDe& c : r.campos) {
    // Runs after the keys that are present were read, so a wrong value is reported before a
    // missing one. `r.lugar` lets the caller choose the position shown.
    if (c.requerido && !vistos[i]) fallar(std::string("missing field `") + c.clave + "`", r.lugar.value_or(n.source()));
    ++i;
  }
}

modelo::Valor a_valor(const ::toml::node& n) {
  using modelo::FechaHora;
  auto fecha = [](const ::toml::date& d) { return modelo::Fecha{d.year, d.month, d.day}; };
  auto hora = [](const ::toml::time& h) { return modelo::Hora{h.hour, h.minute, h.second, h.nanosecond}; };
  switch (n.type()) {
    case ::toml::node_type::string: return n.as_string()->get();
    case ::toml::node_type::integer: return n.as_integer()->get();
    case ::toml::node_type::floating_point: return n.as_floating_point()->get();
    case ::toml::node_type::boolean: return n.as_boolean()->get();
    // Dates, times and date-times share one type; the parts that were not written stay empty.
    case ::toml::node_type::date: return FechaHora{fecha(n.as_date()->get()), std::nullopt, std::nullopt};
    case ::toml::node_type::time: return FechaHora{std::nullopt, hora(n.as_time()->get()), std::nullopt};
    case ::toml::node_type::date_time: {
      const auto& dt = n.as_date_time()->get();
      std::optional<std::int16_t> desfase;
      // In minutes, so "+02:00" gives 120; a local date-time keeps it empty, which differs from an
      // offset of 0.
      if (dt.offset) desfase = dt.offset->minutes;
      return FechaHora{fecha(dt.date), hora(dt.time), desfase};
    }
    case ::toml::node_type::array: {
      modelo::Lista l;
      l.reserve(n.as_array()->size());
      for (const auto& e : *n.as_array()) l.push_back(a_valor(e));
      return l;
    }
    // Tables go through `a_tabla`, which calls back here for each value, so nesting is copied to
    // its full depth.
    default: return a_tabla(*n.as_table());
  }
}

modelo::Tabla a_tabla(const ::toml::table& tabla) {
  modelo::Tabla t;
  for (const auto& [k, v] : tabla) t.emplace(std::string(k.str()), a_valor(v));
  return t;
}

}  // namespace pelmo_core::lectura
