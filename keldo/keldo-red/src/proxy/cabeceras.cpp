/*
 * Edits header field lists in place for forwarding: applies set and remove rules, drops hop-by-hop
 * fields, joins cookies and stamps the x-forwarded fields. It also builds plain text answers.
 * Whether the peer is trusted decides if forwarding fields it sent are kept or replaced;
 * `es_confiable` tests an address against a list of networks.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "keldo_red/reenviar.hpp"
#include "keldo_red/mensaje.hpp"
#include "de_salto.hpp"

namespace keldo_red::reenviar {
namespace {

// A null `valor` removes the field. An invalid name or value makes the rule do nothing, so a field
// already there keeps its old value.
void una(servir::Cabeceras& cabeceras, std::string_view nombre, const std::string* valor) {
  if (!servir::nombre_valido(nombre)) return;
  if (valor == nullptr) return cabeceras.quitar(nombre);
  if (servir::valor_valido(*valor)) cabeceras.poner(nombre, *valor);
}

}  // namespace

// Rules run in order, so a later one for the same name overrides an earlier one.
void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::optional<std::string>>> reglas) {
  for (const auto& [nombre, valor] : reglas) una(cabeceras, nombre, valor ? &*valor : nullptr);
}

void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::string>> reglas) {
  for (const auto& [nombre, valor] : reglas) una(cabeceras, nombre, &valor);
}

servir::Respuesta respuesta(uint16_t estado, std::string_view texto) {
  servir::Cabeceras cabeceras;
  cabeceras.anadir("Content-Type", "text/plain; charset=utf-8");
  return {estado, std::move(cabeceras), cuerpo::texto(std::to_string(estado) + " " + std::string(texto) + "\n"), {}};
}

void quitar_de_salto(servir::Cabeceras& cabeceras, bool mantener_mejora) {
  // Names are copied, as the fields they are read from are themselves about to be removed.
  std::vector<std::string> nombrados;
  for (const auto& [nombre, valor] : cabeceras.pares())
    if (servir::igual_sin_caso(nombre, "connection"))
      salto::por_nombrados(valor, [&](std::string_view n) { nombrados.emplace_back(n); });
  cabeceras.quitar_si([&](std::string_view nombre) {
    // Fixed names are settled here, before the named ones. With `mantener_mejora`, Connection and
    // Upgrade stay, yet the other fields that Connection names still go: "upgrade, x-foo" keeps
    // Upgrade and drops x-foo.
    if (const int i = salto::fijo(nombre); i >= 0) return !(mantener_mejora && (i == salto::kConnection || i == salto::kUpgrade));
    for (const auto& n : nombrados)
      if (servir::igual_sin_caso(nombre, n)) return true;
    return salto::es_proxy(nombre);
  });
}

void juntar_cookies(servir::Cabeceras& cabeceras) {
  std::vector<std::string_view> valores;
  size_t cuenta = 0;
  for (const auto& [nombre, valor] : cabeceras.pares()) {
    if (!servir::igual_sin_caso(nombre, "cookie")) continue;
    // Unreadable values count too, so one good and one unreadable cookie field still end as one
    // field holding the good value. A single field is left as it is.
    ++cuenta;
    if (!servir::legible(valor)) continue;
    if (auto v = servir::sin_blancos(valor); !v.empty()) valores.push_back(v);
  }
  if (cuenta < 2) return;
  // Joined before the removal below, because `valores` holds views into those fields: "a=1" and
  // "b=2" become "a=1; b=2".
  std::string junto;
  for (auto v : valores) {
    if (!junto.empty()) junto += "; ";
    junto += v;
  }
  cabeceras.quitar("cookie");
  cabeceras.anadir("cookie", std::move(junto));
}

void sellar(servir::Cabeceras& cabeceras, const Sello& s) {
  std::string para = s.par.texto();
  // The usual request carries none of these fields: they are added at the end, each list scan and
  // string made for a name to look for spared.
  const bool alguno = std::any_of(cabeceras.pares().begin(), cabeceras.pares().end(), [](const auto& p) {
    const std::string_view n = p.first;
    return servir::igual_sin_caso(n, "x-forwarded-for") || servir::igual_sin_caso(n, "x-forwarded-proto") ||
           servir::igual_sin_caso(n, "x-forwarded-host") || servir::igual_sin_caso(n, "forwarded");
  });
  // With no such field present there is nothing to keep or replace, so trust makes no difference.
  if (!alguno) {
    cabeceras.anadir("x-forwarded-for", std::move(para));
    cabeceras.anadir_copia("x-forwarded-proto", s.tls ? "https" : "http");
    if (servir::valor_valido(s.host)) cabeceras.anadir_copia("x-forwarded-host", s.host);
    return;
  }
  // Only a trusted peer's chain is kept, with the peer's own address added at its end; otherwise
  // the list starts afresh. The old value must be read before `poner` replaces it.
  if (s.confiable)
    if (auto previo = cabeceras.valor("x-forwarded-for"); previo && servir::legible(*previo) && !servir::sin_blancos(*previo).empty())
      para = std::string(*previo) + ", " + para;
  cabeceras.poner("x-forwarded-for", std::move(para));
  // A trusted peer's scheme stands, since it may have ended TLS itself.
  if (!(s.confiable && cabeceras.tiene("x-forwarded-proto")))
    cabeceras.poner("x-forwarded-proto", s.tls ? "https" : "http");
  if (!(s.confiable && cabeceras.tiene("x-forwarded-host")) && servir::valor_valido(s.host))
    cabeceras.poner("x-forwarded-host", s.host);
  if (!s.confiable) cabeceras.quitar("forwarded");
}

// An empty list trusts nobody.
bool es_confiable(const keldo_core::red::Ip& ip, std::span<const keldo_core::red::Red> redes) {
  return std::any_of(redes.begin(), redes.end(), [&](const auto& red) { return red.contiene(ip); });
}

}  // namespace keldo_red::reenviar
