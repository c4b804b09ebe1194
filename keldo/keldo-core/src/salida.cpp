/*
 * Decides whether an outgoing connection may leave, given the client, the host asked for, the port
 * and the address reached. decidir_salida walks the rules in order and the first one that aplica
 * accepts settles the matter, with a text saying why; if none fits, the section's default does. An
 * internal address is denied unless the deciding rule names networks.
 */
#include "keldo_core/salida.hpp"

#include <algorithm>

#include "componer.hpp"

namespace keldo_core::salida {

namespace {

using modelo::Veredicto;

// Drops final dots and lowers ASCII letters, so "API.Ejemplo.com." compares as "api.ejemplo.com".
std::string host_comparable(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string h(host);
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return h;
}

bool es_interna(const red::Ip& ip) {
  static const std::vector<red::Red> kInternas = red::Red::internas();
  return std::any_of(kInternas.begin(), kInternas.end(), [&](const red::Red& r) { return r.contiene(ip); });
}

// All four conditions must hold, and an empty or unset one sets no limit. A rule with who never
// fits a request without a client; to may match either the host name or the address text.
bool aplica(const modelo::ReglaSalida& regla, const std::optional<std::string>& cliente, std::string_view h,
            std::string_view texto_ip, uint16_t puerto, const red::Ip& ip) {
  if (regla.who && (!cliente || *cliente != *regla.who)) return false;
  if (!regla.to.empty() && std::none_of(regla.to.begin(), regla.to.end(),
                                        [&](const modelo::Patron& p) { return p.coincide(h) || p.coincide(texto_ip); }))
    return false;
  if (!regla.ports.empty() && std::find(regla.ports.begin(), regla.ports.end(), puerto) == regla.ports.end())
    return false;
  return regla.networks.empty() ||
         std::any_of(regla.networks.begin(), regla.networks.end(), [&](const red::Red& r) { return r.contiene(ip); });
}

}  // namespace

Decidido decidir_salida(const modelo::Salida& seccion, const std::optional<std::string>& cliente, std::string_view host,
                        uint16_t puerto, const red::Ip& direccion) {
  const std::string h = host_comparable(host);
  const std::string texto_ip = direccion.texto();
  const bool interna = es_interna(direccion);

  for (size_t i = 0; i < seccion.rules.size(); ++i) {
    const modelo::ReglaSalida& regla = seccion.rules[i];
    if (!aplica(regla, cliente, h, texto_ip, puerto, direccion)) continue;
    const std::string indice = std::to_string(i);
    // The walk ends here with a denial, so a later rule that names the network is not reached. A
    // rule with networks has already matched this address in aplica and needs no further test.
    if (regla.networks.empty() && interna && regla.verdict.tipo != Veredicto::Tipo::Deny) {
      return {Veredicto::deny(),
              componer("{} resuelve a {}, que es una red interna, y la regla #{} no la nombra en networks",
                       {h, texto_ip, indice})};
    }
    return {regla.verdict, "regla #" + indice};
  }
  if (interna && seccion.default_.tipo != Veredicto::Tipo::Deny)
    return {Veredicto::deny(), componer("{} es una red interna", {texto_ip})};
  return {seccion.default_, "por defecto"};
}

}  // namespace keldo_core::salida
