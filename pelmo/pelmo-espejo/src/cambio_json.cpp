/*
 * Turns the editor's JSON into `Cambio` values, refusing anything of the wrong shape with an
 * English error text. Text goes through the strict reader, then the list is read change by change,
 * and both accepted forms of a change, object and positional array, end in one function that
 * checks the values and copies them out. The first error ends the reading, and no partial list is
 * returned.
 */
#include <nlohmann/json.hpp>

#include "foreign_json/estricto.hpp"
#include "pelmo_espejo/cambios.hpp"

namespace pelmo_espejo::dom {

namespace {

using nlohmann::json;
using Leido = base::Resultado<Cambio, std::string>;

// Null gives an empty optional, the same result as leaving the value out.
base::Resultado<std::optional<std::string>, std::string> texto_o_nulo(const json& v, std::string_view clave) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return base::fallo("\"" + std::string(clave) + "\" must be a string or null");
  return std::optional(v.get<std::string>());
}

// The five values in field order; absent ones are null pointers.
Leido armar(const json* path, const json* html, const json* attrs, const json* op, const json* tag) {
  Cambio c;
  if (!path) return base::fallo(std::string("\"path\" is missing"));
  if (!path->is_array()) return base::fallo(std::string("\"path\" must be an array"));
  for (const json& i : *path) {
    // Refuses -1 and 2.0, and also a signed integer put into the JSON value by code rather than
    // parsed from text.
    if (!i.is_number_unsigned()) return base::fallo(std::string("\"path\" holds only non-negative integers"));
    c.path.push_back(i.get<std::size_t>());
  }
  // Checked in this order, so with several bad values the error names the first of html, op and
  // tag; `attrs` comes after them.
  for (auto [valor, clave, destino] : {std::tuple{html, "html", &c.html}, {op, "op", &c.op}, {tag, "tag", &c.tag}}) {
    if (!valor) continue;
    auto t = texto_o_nulo(*valor, clave);
    if (!t) return base::fallo(std::move(t).error());
    *destino = std::move(*t);
  }
  // Unlike the three texts, a null `attrs` is an error: it must be an array or be absent.
  if (attrs) {
    if (!attrs->is_array()) return base::fallo(std::string("\"attrs\" must be an array"));
    for (const json& par : *attrs) {
      // The size is tested before the elements are read, since indexing past the end of a constant
      // array is undefined.
      if (!par.is_array() || par.size() != 2 || !par[0].is_string() || !(par[1].is_string() || par[1].is_null()))
        return base::fallo(std::string("each of \"attrs\" is [name, value or null]"));
      c.attrs.emplace_back(par[0].get<std::string>(),
                           par[1].is_null() ? std::nullopt : std::optional(par[1].get<std::string>()));
    }
  }
  return c;
}

}  // namespace

base::Resultado<Cambio, std::string> cambio_de(const json& v) {
  if (v.is_array()) {
    if (v.empty()) return base::fallo(std::string("\"path\" is missing"));
    if (v.size() > 5) return base::fallo(std::string("a change has at most five values"));
    // A short array leaves its last values absent: [[0, 2], "Hola"] sets only the path and the
    // html.
    auto en = [&](std::size_t i) { return i < v.size() ? &v[i] : nullptr; };
    return armar(en(0), en(1), en(2), en(3), en(4));
  }
  if (!v.is_object()) return base::fallo(std::string("a change is an object or an array"));
  // Keys other than these five are ignored.
  auto en = [&](const char* clave) {
    const auto it = v.find(clave);
    return it == v.end() ? nullptr : &*it;
  };
  return armar(en("path"), en("html"), en("attrs"), en("op"), en("tag"));
}

base::Resultado<std::vector<Cambio>, std::string> cambios_de(const json& lista) {
  if (!lista.is_array()) return base::fallo(std::string("the changes are an array"));
  std::vector<Cambio> v;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    auto c = cambio_de(lista[i]);
    // The index counts from 0, so an error in the second change starts with "change 1: ".
    if (!c) return base::fallo("change " + std::to_string(i) + ": " + c.error());
    v.push_back(*std::move(c));
  }
  return v;
}

base::Resultado<std::vector<Cambio>, std::string> leer_cambios(std::string_view texto) {
  auto leido = foreign_json::leer_estricto(texto);
  if (!leido) return base::fallo(std::move(leido).error());
  return cambios_de(*leido);
}

}  // namespace pelmo_espejo::dom
