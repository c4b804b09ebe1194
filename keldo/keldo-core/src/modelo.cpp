/*
 * Gives default index names, debug texts for two model types, and two predicates that read a
 * matcher or an action without changing it.
 */
#include "keldo_core/modelo.hpp"

#include "citar.hpp"

namespace keldo_core::modelo {

std::vector<std::string> indices_por_defecto() { return {"index.html"}; }

std::string indice_php() { return "index.php"; }

std::string depuracion(Reparto r) {
  switch (r) {
    case Reparto::First: return "First";
    case Reparto::RoundRobin: return "RoundRobin";
    case Reparto::LeastConn: return "LeastConn";
  }
  // Reached only by a value outside the three enumerators, which gives an empty text.
  return {};
}

bool Coincide::es_todo() const {
  // The route writer leaves a matcher out when this holds, so a condition added to the type must
  // be tested here too, or it would be lost on writing.
  return path.empty() && method.empty() && header.empty() && query.empty() && remote_ip.empty() && !file &&
         not_.empty() && all.empty();
}

bool siempre_contesta(const Accion& a) {
  // Files and Tree count unless on_missing is Continue; a kind of action not named in this
  // function gives false.
  if (const auto* f = std::get_if<accion::Files>(&a)) return f->on_missing != SiFalta::Continue;
  if (const auto* t = std::get_if<accion::Tree>(&a)) return t->on_missing != SiFalta::Continue;
  return std::holds_alternative<accion::Proxy>(a) || std::holds_alternative<accion::Redirect>(a) ||
         std::holds_alternative<accion::Respond>(a) || std::holds_alternative<accion::Function>(a);
}

namespace {

const char* verdad(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string depuracion(const Capacidades& c) {
  std::string red = "[";
  for (size_t i = 0; i < c.red.size(); ++i) red += (i ? ", " : "") + citar(c.red[i]);
  red += "]";
  const std::string arbol = c.arbol ? "Some(" + citar(*c.arbol) + ")" : "None";
  return std::string("Capacidades { almacen: ") + verdad(c.almacen) + ", reloj: " + verdad(c.reloj) +
         ", red: " + red + ", combustible: " + std::to_string(c.combustible) + ", arbol: " + arbol +
         ", secretos: " + verdad(c.secretos) + ", embeber: " + verdad(c.embeber) + " }";
}

}  // namespace keldo_core::modelo
