#include <algorithm>
#include <charconv>

#include "base/codificacion.hpp"
#include "base/espacios.hpp"
#include "pelmo_panel/agentes.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/usuarios.hpp"

namespace pelmo_panel::usuarios {

namespace {

// A refused delegation or revocation: the users page with `mensaje` as its error notice, 422
// (an unreadable users file keeps the page's own 500).
Respuesta rechazo_de_agente(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view mensaje) {
  Respuesta r = pagina_usuarios(panel, p, s, "<p class=error>" + forma::esc(mensaje) + "</p>");
  if (r.estado == 200) r.estado = 422;
  return r;
}

}  // namespace

namespace {

constexpr std::uint64_t kDiaMs = 86400000;

// 1 to 30 days as typed; anything else is the default week.
std::uint64_t duracion_de(std::string_view dias) {
  unsigned n = 0;
  const auto [fin, error] = std::from_chars(dias.data(), dias.data() + dias.size(), n);
  if (error != std::errc() || fin != dias.data() + dias.size() || n < 1 || n > 30) return 7 * kDiaMs;
  return n * kDiaMs;
}

std::string_view campo_de_agente(const Pedido& p, std::string_view nombre) {
  const auto it = p.forma.find(nombre);
  return it == p.forma.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

Respuesta alta_agente(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  if (s.rol != auth::Rol::Admin) return prohibido(p);
  const auto llave = panel.llave_de(s);
  if (!llave) return rechazo_de_agente(panel, p, s, p.t("pelmo-agent-no-key"));
  agentes::Agente a;
  a.name = std::string(::base::recortar_espacios(campo_de_agente(p, "name")));
  a.did = std::string(::base::recortar_espacios(campo_de_agente(p, "did")));
  std::transform(a.did.begin(), a.did.end(), a.did.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (!usuarios::nombre_valido(a.name) || !agentes::de_hex<32>(a.did))
    return rechazo_de_agente(panel, p, s, p.t("pelmo-agent-bad"));
  a.principal = s.usuario;
  const std::string nombre = a.name;
  a.principal_did = ::base::hex(llave->clave_publica());
  a.since_ms = auth::ahora_ms();
  a.until_ms = a.since_ms + duracion_de(campo_de_agente(p, "days"));
  const std::string mensaje = a.mensaje();
  a.signature = ::base::hex(llave->sign(::base::vista(mensaje)));
  std::optional<std::string> fallo;
  {
    // Held across the read too: two delegations at once must not both pass the check.
    std::lock_guard l(panel.escritura);
    auto todos = agentes::leer(panel.config.usuarios);
    if (!todos) {
      fallo = todos.error();
    } else if (std::any_of(todos->agent.begin(), todos->agent.end(), [&](const agentes::Agente& x) {
                 return x.name == a.name || (x.did == a.did && !x.revoked);
               })) {
      fallo = p.t("pelmo-users-exists");
    } else {
      todos->agent.push_back(std::move(a));
      if (auto escrito = escribir_agentes(panel.config.usuarios, todos->agent); !escrito) fallo = escrito.error();
    }
  }
  if (fallo) return rechazo_de_agente(panel, p, s, *fallo);
  return ir_hecho("/_/users", "agent-added", nombre);
}

agentes::Firmante firmante(const Panel& panel, const std::array<std::uint8_t, 32>& clave,
                           std::optional<std::string_view> etiqueta) {
  using F = agentes::Firmante;
  const std::string hex = ::base::hex(clave);
  auto usuarios = auth::Usuarios::leer(panel.config.usuarios);
  const auth::Usuarios us = usuarios ? std::move(*usuarios) : auth::Usuarios{};
  const auto todos = leer_agentes(panel.config.usuarios);
  // A key delegated again after a revocation has several records: the newest decides.
  const auto agente =
      std::find_if(todos.rbegin(), todos.rend(), [&](const agentes::Agente& a) { return a.did == hex; });
  if (agente != todos.rend()) {
    if (agente->vigente(auth::ahora_ms(), us)) return {F::Vigente{*agente}};
    return {F::Cortado{*agente}};
  }
  if (!etiqueta) return {F::Desconocido{}};
  const std::string_view nombre = etiqueta->substr(0, etiqueta->find(" ("));
  const bool existe = std::any_of(us.user.begin(), us.user.end(), [&](const auth::Usuario& u) { return u.name == nombre; });
  // The label is only what someone called the key in the repository; the key list of that
  // user says whether the panel ever opened it with her password.
  if (existe && historia::llave_listada(historia::carpeta_llaves(panel.config.usuarios), nombre, hex))
    return {F::Usuario{std::string(nombre)}};
  return {F::Desconocido{}};
}

Respuesta revocar_agente(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view nombre) {
  if (s.rol != auth::Rol::Admin) return prohibido(p);
  std::optional<std::string> fallo;
  {
    std::lock_guard l(panel.escritura);
    auto todos = agentes::leer(panel.config.usuarios);
    if (!todos) {
      fallo = todos.error();
    } else {
      const auto it = std::find_if(todos->agent.begin(), todos->agent.end(),
                                   [&](const agentes::Agente& a) { return a.name == nombre; });
      if (it != todos->agent.end() && !it->revoked) {
        it->revoked = true;
        if (auto escrito = escribir_agentes(panel.config.usuarios, todos->agent); !escrito) fallo = escrito.error();
      }
    }
  }
  // A revocation that did not happen must not look done: the agent would still be trusted.
  if (fallo) return rechazo_de_agente(panel, p, s, *fallo);
  return ir_hecho("/_/users", "agent-revoked", nombre);
}

}  // namespace pelmo_panel::usuarios
