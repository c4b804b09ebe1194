/*
 * Builds tree objects and decodes trees and conflict values, refusing those that break the
 * format's rules. Building checks the names, sorts, rejects duplicates and then encodes, so one
 * set of entries gives the same bytes whatever order it came in. Decoding reads fields in the
 * order they were written and reduces reader failures to one unreadable error per record type.
 */
#include "format/grafo.hpp"

#include <algorithm>

#include "base/binario.hpp"
#include "base/utf8.hpp"

namespace format::grafo {

namespace {

using base::binario::Escritor;
using base::binario::Lector;

// One above the highest TipoEntrada, so tags 0 to 4 are accepted; a new kind must raise it.
constexpr std::uint32_t kTipos = 5;

// Used both when building and when reading, so the two agree on what a name may be. Only the exact
// names . and .. are barred; three dots pass.
bool nombre_seguro(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos && base::utf8_valido(n);
}

void escribir_termino(Escritor& e, const TerminoConflicto& t) {
  e.variante(static_cast<std::uint32_t>(t.tipo));
  e.fijo(t.id);
}

// An empty result here means a decoding failure. A term that is legitimately absent is recognised
// earlier, by the presence tag in leer_terminos.
std::optional<TerminoConflicto> leer_termino(Lector& l) {
  auto tipo = l.variante(kTipos);
  if (!tipo) return std::nullopt;
  auto id = l.arreglo<32>();
  if (!id) return std::nullopt;
  return TerminoConflicto{static_cast<TipoEntrada>(*tipo), *id};
}

// A list of optional terms; each takes at least its tag byte.
bool leer_terminos(Lector& l, std::vector<std::optional<TerminoConflicto>>& terminos) {
  auto n = l.cuenta(1);
  if (!n) return false;
  for (std::size_t i = 0; i < *n; ++i) {
    auto presente = l.opcion();
    if (!presente) return false;
    if (!*presente) {
      // An absent term still takes its place in the list, because the number of sides and bases is
      // checked later.
      terminos.emplace_back();
      continue;
    }
    auto t = leer_termino(l);
    if (!t) return false;
    terminos.emplace_back(*t);
  }
  return true;
}

void escribir_terminos(Escritor& e, const std::vector<std::optional<TerminoConflicto>>& terminos) {
  e.cuenta(terminos.size());
  for (const auto& t : terminos) {
    e.opcion(t.has_value());
    if (t) escribir_termino(e, *t);
  }
}

}  // namespace

base::Resultado<Arbol, ErrorFormato> Arbol::deserializar(base::VistaBytes bytes) {
  Lector l(bytes);
  Arbol a;
  auto version = l.u32();
  if (!version) return base::fallo(ErrorFormato::ArbolIlegible);
  a.version = *version;
  // An entry is at least a one-byte name length, a kind and an id.
  auto n = l.cuenta(1 + 1 + 32);
  if (!n) return base::fallo(ErrorFormato::ArbolIlegible);
  a.entradas.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto nombre = l.texto();
    if (!nombre || !nombre_seguro(*nombre)) return base::fallo(ErrorFormato::ArbolIlegible);
    auto tipo = l.variante(kTipos);
    if (!tipo) return base::fallo(ErrorFormato::ArbolIlegible);
    auto id = l.arreglo<32>();
    if (!id) return base::fallo(ErrorFormato::ArbolIlegible);
    a.entradas.push_back({std::move(*nombre), static_cast<TipoEntrada>(*tipo), *id});
  }
  // Coming last, this lets damage win over version: a version 2 tree with a truncated entry
  // reports ArbolIlegible.
  if (a.version != 1) return base::fallo(ErrorFormato::ArbolVersion);
  return a;
}

base::Resultado<tipos::Objeto, ErrorFormato> objeto_arbol(std::vector<EntradaArbol> entradas) {
  for (const EntradaArbol& en : entradas) {
    if (!nombre_seguro(en.nombre)) return base::fallo(ErrorFormato::ArbolInescribible);
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare), a prefix first.
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const EntradaArbol& a, const EntradaArbol& b) { return a.nombre < b.nombre; });
  // Sorting has put equal names side by side, so comparing neighbours finds them: a, b, a becomes
  // a, a, b.
  if (std::adjacent_find(entradas.begin(), entradas.end(), [](const EntradaArbol& a, const EntradaArbol& b) {
        return a.nombre == b.nombre;
      }) != entradas.end())
    return base::fallo(ErrorFormato::ArbolRepetido);
  Escritor e;
  e.varint(1);
  e.cuenta(entradas.size());
  tipos::Objeto o;
  o.refs.reserve(entradas.size());
  for (const EntradaArbol& en : entradas) {
    e.texto(en.nombre);
    e.variante(static_cast<std::uint32_t>(en.tipo));
    e.fijo(en.id);
    // One reference per entry, in entry order; an id used under two names is listed twice.
    o.refs.push_back(en.id);
  }
  o.bytes = std::move(e).datos();
  return o;
}

base::Resultado<ValorConflictuado, ErrorFormato> ValorConflictuado::deserializar(base::VistaBytes bytes) {
  Lector l(bytes);
  ValorConflictuado v;
  auto version = l.u32();
  if (!version) return base::fallo(ErrorFormato::ConflictoIlegible);
  // Tested before the terms are read, so an unknown version is reported as such even if the rest
  // does not decode.
  if (*version != 1) return base::fallo(ErrorFormato::ConflictoVersion);
  v.version = *version;
  if (!leer_terminos(l, v.lados) || !leer_terminos(l, v.bases)) {
    return base::fallo(ErrorFormato::ConflictoIlegible);
  }
  // Adding one to the bases avoids subtracting from an unsigned zero: no sides and no bases
  // compares 0 with 1 and is refused.
  if (v.lados.size() != v.bases.size() + 1) return base::fallo(ErrorFormato::ConflictoImpar);
  return v;
}

// Writes the lists as they stand, sides first; their sizes are compared in deserializar.
base::Bytes ValorConflictuado::serializar() const {
  Escritor e;
  e.varint(version);
  escribir_terminos(e, lados);
  escribir_terminos(e, bases);
  return std::move(e).datos();
}

}  // namespace format::grafo
