/*
 * Collects link and media targets from a body by searching for fixed markers, without parsing the
 * markup around them, and resolves link targets against an index of entries. The index keeps type
 * and key pairs for qualified targets and a count per key for bare ones.
 */
#include "pelmo_core/validar.hpp"
#include "base/espacios.hpp"

namespace pelmo_core::validar {
namespace {

// The text from `inicio` up to the first White_Space character or one of `cortes`.
std::string_view hasta_corte(std::string_view s, std::string_view cortes) {
  std::size_t i = 0;
  while (i < s.size() && cortes.find(s[i]) == std::string_view::npos && base::espacios_al_inicio(s.substr(i)) == 0) ++i;
  return s.substr(0, i);
}

void buscar_destinos(std::string_view cuerpo, std::string_view marca, std::string_view cortes,
                     std::vector<std::string>& out) {
  for (std::size_t p = cuerpo.find(marca); p != std::string_view::npos; p = cuerpo.find(marca, p)) {
    p += marca.size();
    std::string_view destino = hasta_corte(cuerpo.substr(p), cortes);
    // An empty target is kept too: `](@)` gives "", while `](@blog/hola#x)` gives "blog/hola".
    out.emplace_back(destino);
    p += destino.size();
  }
}

}  // namespace

std::vector<std::string> enlaces(std::string_view cuerpo) {
  std::vector<std::string> out;
  buscar_destinos(cuerpo, "](@", " #)", out);
  return out;
}

std::vector<std::string> medios_nombrados(std::string_view cuerpo) {
  std::vector<std::string> out;
  // Results come grouped by marker, not in the order of the body.
  buscar_destinos(cuerpo, "](media/", " )", out);
  buscar_destinos(cuerpo, "](/media/", " )", out);
  return out;
}

Existentes Existentes::de(const std::vector<modelo::Entrada>& entradas) {
  Existentes e;
  for (const auto& entrada : entradas) {
    e.pares.emplace(entrada.tipo, entrada.clave);
    ++e.claves[entrada.clave];
  }
  return e;
}

Destino buscar(std::string_view objetivo, const Existentes& e) {
  // Only the first "/" splits: "a/b/c" is type "a" with key "b/c".
  if (auto barra = objetivo.find('/'); barra != std::string_view::npos) {
    std::pair<std::string, std::string> par(objetivo.substr(0, barra), objetivo.substr(barra + 1));
    return e.pares.contains(par) ? Destino::Hallado : Destino::NoHallado;
  }
  auto it = e.claves.find(objetivo);
  if (it == e.claves.end() || it->second == 0) return Destino::NoHallado;
  // A bare key shared by two types has count 2 and is ambiguous.
  return it->second == 1 ? Destino::Hallado : Destino::Ambiguo;
}

}  // namespace pelmo_core::validar
