/*
 * Turns the text of one ignore file into an ordered list of rules and gives that list's verdict on
 * a path. Each line is trimmed, stripped of its markers and cut at slashes into pieces; a line
 * that holds no pattern adds no rule. The verdict walks the rules from last to first and stops at
 * the first match, so the list must stay in file order.
 */
#include "ignorar/reglas.hpp"

#include <ranges>

namespace foreign_git::ignorar {

std::optional<Regla> regla(std::string_view linea) {
  while (linea.ends_with('\r')) linea.remove_suffix(1);
  // Trailing spaces go, except one escaped by a backslash, which stays to be matched literally.
  while (linea.ends_with(' ') && !(linea.size() >= 2 && linea[linea.size() - 2] == '\\')) linea.remove_suffix(1);
  if (linea.empty() || linea.front() == '#') return std::nullopt;

  Regla r;
  if (linea.front() == '!') {
    r.negada = true;
    linea.remove_prefix(1);
  } else if (linea.starts_with("\\!") || linea.starts_with("\\#")) {
    linea.remove_prefix(1);
  }
  r.solo_dir = linea.ends_with('/');
  while (linea.ends_with('/')) linea.remove_suffix(1);
  if (linea.empty()) return std::nullopt;
  // Tested after the trailing slashes go and before the leading ones do, so "build/" stays
  // unanchored while "/build" is anchored.
  r.anclada = linea.find('/') != std::string_view::npos;
  while (linea.starts_with('/')) linea.remove_prefix(1);

  // Empty pieces ("a//b") are kept: they never match a component.
  for (std::size_t inicio = 0;;) {
    const std::size_t barra = linea.find('/', inicio);
    // For the last piece `barra` is npos, and substr clamps the huge length to the end of the
    // line.
    r.tramos.push_back(Tramo::de(linea.substr(inicio, barra - inicio)));
    if (barra == std::string_view::npos) break;
    inicio = barra + 1;
  }
  return r;
}

Reglas Reglas::leer(std::string_view texto) {
  Reglas reglas;
  while (!texto.empty()) {
    const std::size_t salto = texto.find('\n');
    if (auto r = regla(texto.substr(0, salto))) reglas.lista.push_back(std::move(*r));
    texto = salto == std::string_view::npos ? std::string_view{} : texto.substr(salto + 1);
  }
  return reglas;
}

Veredicto Reglas::decide(std::string_view resto, bool es_dir) const {
  std::vector<std::string_view> piezas;
  for (const auto pieza : resto | std::views::split('/')) {
    if (!pieza.empty()) piezas.emplace_back(pieza.begin(), pieza.end());
  }
  // A path such as "//" leaves no pieces, and back() below needs at least one.
  if (piezas.empty()) return Veredicto::SinOpinion;

  for (const Regla& r : std::views::reverse(lista)) {
    if (r.solo_dir && !es_dir) continue;
    // An unanchored rule has a single piece, as any inner slash would have anchored it. It sees
    // only the last component: "*.log" matches "x/y/b.log" through "b.log".
    const bool casa = r.anclada ? casa_tramos(r.tramos, piezas) : r.tramos.front().casa(piezas.back());
    if (casa) return r.negada ? Veredicto::Reincluye : Veredicto::Ignora;
  }
  return Veredicto::SinOpinion;
}

}  // namespace foreign_git::ignorar
