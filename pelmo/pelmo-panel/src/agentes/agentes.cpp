/*
 * Reads the agents' delegation records from the TOML file beside the users file and decides
 * whether one of them holds at a given moment. Reading checks only that fields are present and of
 * the right type. Signature, dates, revocation and the principal's role are judged later by
 * `vigente`, against the users list it is given, so a record that was read is not yet one to act
 * on.
 */
#include "pelmo_panel/agentes.hpp"

#include <toml++/toml.h>

#include <algorithm>

#include "base/archivo.hpp"
#include "base/utf8.hpp"
#include "dorsk_core/identity.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

namespace agentes {

namespace {

std::optional<std::string> texto(const toml::table& t, std::string_view clave) {
  const toml::node* n = t.get(clave);
  if (!n) return std::nullopt;
  return n->value_exact<std::string>();
}

// A negative value is refused before the cast: -1 would become 2^64 - 1, an `until_ms` that never
// comes.
std::optional<std::uint64_t> instante(const toml::table& t, std::string_view clave) {
  const toml::node* n = t.get(clave);
  if (!n) return std::nullopt;
  const auto v = n->value_exact<std::int64_t>();
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

std::optional<Agente> de_tabla(const toml::table& t) {
  Agente a;
  auto name = texto(t, "name"), did = texto(t, "did"), principal = texto(t, "principal"),
       principal_did = texto(t, "principal_did"), signature = texto(t, "signature");
  auto since = instante(t, "since_ms"), until = instante(t, "until_ms");
  if (!name || !did || !principal || !principal_did || !signature || !since || !until) return std::nullopt;
  a.name = std::move(*name);
  a.did = std::move(*did);
  a.principal = std::move(*principal);
  a.principal_did = std::move(*principal_did);
  a.since_ms = *since;
  a.until_ms = *until;
  a.signature = std::move(*signature);
  // The key may be absent, but a value that is not a boolean, such as "yes" or 1, rejects the
  // record rather than passing as not revoked.
  if (const toml::node* n = t.get("revoked")) {
    const auto r = n->value_exact<bool>();
    if (!r) return std::nullopt;
    a.revoked = *r;
  }
  return a;
}

}  // namespace

// The exact bytes the signature covers: changing the prefix, order or separators invalidates every
// delegation already signed. `revoked` is left out, so a record can be revoked without signing it
// again.
std::string Agente::mensaje() const {
  return "pelmo-delegacion:1\n" + name + "\n" + did + "\n" + principal + "\n" + principal_did + "\n" +
         std::to_string(since_ms) + "\n" + std::to_string(until_ms);
}

bool Agente::vigente(std::uint64_t ahora, const auth::Usuarios& usuarios) const {
  const auto clave = de_hex<32>(principal_did);
  if (!clave) return false;
  const auto firma = de_hex<64>(signature);
  if (!firma || revoked) return false;
  // The end is exclusive: with 1000 and 2000, the instants 1000 and 1999 pass and 2000 does not.
  if (ahora < since_ms || ahora >= until_ms) return false;
  const auto quien = std::find_if(usuarios.user.begin(), usuarios.user.end(),
                                  [&](const auth::Usuario& u) { return u.name == principal; });
  // The role is the one in `usuarios` now, not at signing, so demoting or removing the principal
  // ends the delegation.
  if (quien == usuarios.user.end() || quien->role != auth::Rol::Admin) return false;
  const std::string m = mensaje();
  return dorsk_core::identity::Did::verify(*clave, base::vista(m), *firma);
}

std::filesystem::path ruta_de(const std::filesystem::path& usuarios) {
  return usuarios.parent_path() / "agents.toml";
}

}  // namespace agentes

// A missing file, a damaged one and one without agents all give an empty list, so the result alone
// cannot tell them apart.
std::vector<agentes::Agente> Panel::leer_agentes(const std::filesystem::path& usuarios) {
  auto leido = base::leer_archivo(agentes::ruta_de(usuarios));
  if (!leido) return {};
  const std::string fuente(base::como_texto(*leido));
  if (!base::utf8_valido(fuente)) return {};
  toml::table raiz;
  try {
    raiz = toml::parse(fuente);
  } catch (const toml::parse_error&) {
    return {};
  }
  const toml::node* lista = raiz.get("agent");
  if (!lista) return {};
  const toml::array* a = lista->as_array();
  if (!a) return {};
  std::vector<agentes::Agente> todos;
  for (const toml::node& n : *a) {
    const toml::table* t = n.as_table();
    std::optional<agentes::Agente> agente;
    if (t) agente = agentes::de_tabla(*t);
    if (!agente) return {};  // one bad record and no agent of the file is recognised
    todos.push_back(std::move(*agente));
  }
  return todos;
}

}  // namespace pelmo_panel
