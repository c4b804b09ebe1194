/*
 * Sorts each pattern piece into a form that is cheap to match, then matches rows of pieces against
 * the components of a path. Plain text and a star before plain text become string comparisons;
 * other special pieces are compiled as wildcards.
 */
#include "ignorar/tramo.hpp"

#include "ignorar/secuencia.hpp"

namespace foreign_git::ignorar {
namespace {

constexpr std::string_view kEspeciales = "*?[\\";

}  // namespace

Tramo Tramo::de(std::string_view pieza) {
  if (pieza == "**") return {DobleEstrella{}};
  if (pieza.find_first_of(kEspeciales) == std::string_view::npos) return {Literal{std::string(pieza)}};
  // "*.o" becomes the suffix ".o". A lone "*" fails the size test, and "*.[oa]" has a second
  // special character, so both are compiled instead.
  if (pieza.size() > 1 && pieza.front() == '*' &&
      pieza.find_first_of(kEspeciales, 1) == std::string_view::npos) {
    return {Sufijo{std::string(pieza.substr(1))}};
  }
  return {Comodin::compilar(pieza)};
}

bool Tramo::casa(std::string_view componente) const {
  struct Visita {
    std::string_view c;
    bool operator()(const DobleEstrella&) const { return true; }
    bool operator()(const Literal& l) const { return c == l.texto; }
    bool operator()(const Sufijo& s) const { return c.ends_with(s.texto); }
    bool operator()(const Comodin& w) const { return w.casa(c); }
  };
  return std::visit(Visita{componente}, forma);
}

bool casa_tramos(std::span<const Tramo> tramos, std::span<const std::string_view> componentes) {
  const auto es_estrella = [](const Tramo& t) { return t.doble_estrella(); };
  const auto casa = [](const Tramo& t, std::string_view c) { return t.casa(c); };
  if (!tramos.empty() && tramos.back().doble_estrella()) {
    // A final "**" takes at least one component: the last one is always its, and it may take
    // more, exactly as a star would over the others.
    return !componentes.empty() && casa_secuencia(tramos, componentes.first(componentes.size() - 1), es_estrella, casa);
  }
  return casa_secuencia(tramos, componentes, es_estrella, casa);
}

}  // namespace foreign_git::ignorar
