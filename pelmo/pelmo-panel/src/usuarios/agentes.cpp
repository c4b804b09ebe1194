/*
 * Keeps the delegated agents in a TOML file beside the users file, and decides whether a
 * delegation holds at a given moment. leer turns the file into records, all or nothing, and a_toml
 * prints records back under the same keys; the two functions at the end wrap this pair. A record
 * carries a signature over the text of mensaje, which vigente checks along with the dates, the
 * revoked mark and the principal's present role. Writing replaces the whole file, so a change must
 * read, edit and write under one lock.
 */
#include "pelmo_panel/agentes.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "base/archivo.hpp"
#include "base/utf8.hpp"
#include "dorsk_core/identity.hpp"
#include "pelmo_panel/usuarios.hpp"

namespace pelmo_panel::agentes {

namespace {

// value_exact converts nothing: a key that holds a number gives nullopt, just as a missing one
// does.
std::optional<std::string> texto(const toml::table& t, std::string_view clave) {
  const toml::node* n = t.get(clave);
  if (!n) return std::nullopt;
  return n->value_exact<std::string>();
}

// TOML integers are signed, so a negative one is turned away before the cast, which would make
// 18446744073709551615 of -1.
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
  // revoked may be left out, but a value that is no boolean, such as "yes" in quotes, spoils the
  // record instead of passing for not revoked.
  if (const toml::node* n = t.get("revoked")) {
    const auto r = n->value_exact<bool>();
    if (!r) return std::nullopt;
    a.revoked = *r;
  }
  return a;
}

}  // namespace

// The exact text that is signed and verified: another field, order or line break here invalidates
// the signatures already stored. revoked stays out of it, so a record can be revoked without
// signing it again.
std::string Agente::mensaje() const {
  return "pelmo-delegacion:1\n" + name + "\n" + did + "\n" + principal + "\n" + principal_did + "\n" +
         std::to_string(since_ms) + "\n" + std::to_string(until_ms);
}

bool Agente::vigente(std::uint64_t ahora, const auth::Usuarios& usuarios) const {
  const auto clave = de_hex<32>(principal_did);
  if (!clave) return false;
  const auto firma = de_hex<64>(signature);
  if (!firma || revoked) return false;
  // The span is half-open: with since_ms 1000 and until_ms 2000, 1000 is inside and 2000 is not.
  if (ahora < since_ms || ahora >= until_ms) return false;
  // The role is looked up now, not as it was at signing: demoting or removing the principal ends
  // the delegations made in that name.
  const auto quien = std::find_if(usuarios.user.begin(), usuarios.user.end(),
                                  [&](const auth::Usuario& u) { return u.name == principal; });
  if (quien == usuarios.user.end() || quien->role != auth::Rol::Admin) return false;
  const std::string m = mensaje();
  return dorsk_core::identity::Did::verify(*clave, base::vista(m), *firma);
}

std::filesystem::path ruta_de(const std::filesystem::path& usuarios) {
  return usuarios.parent_path() / "agents.toml";
}

base::Resultado<Agentes, std::string> leer(const std::filesystem::path& usuarios) {
  const std::filesystem::path ruta = ruta_de(usuarios);
  auto leido = base::leer_archivo(ruta);
  if (!leido) {
    // No file yet means no agents. Other read errors are reported, so that a writer does not take
    // an unreadable list for an empty one and replace it.
    if (leido.error().codigo == ENOENT) return Agentes{};
    return base::fallo(base::mensaje(leido.error()));
  }
  const std::string fuente(base::como_texto(*leido));
  const auto fallo = [&](std::string_view por) { return base::fallo(ruta.string() + ": " + std::string(por)); };
  if (!base::utf8_valido(fuente)) return fallo("not UTF-8");
  toml::table raiz;
  try {
    raiz = toml::parse(fuente);
  } catch (const toml::parse_error& e) {
    return fallo(e.description());
  }
  const toml::node* lista = raiz.get("agent");
  if (!lista) return Agentes{};
  const toml::array* a = lista->as_array();
  if (!a) return fallo("\"agent\" is not an array of tables");
  Agentes todos;
  for (const toml::node& n : *a) {
    const toml::table* t = n.as_table();
    std::optional<Agente> agente;
    if (t) agente = de_tabla(*t);
    if (!agente)
      return fallo("record " + std::to_string(todos.agent.size() + 1) + " lacks a key or has one of the wrong type");
    todos.agent.push_back(std::move(*agente));
  }
  return todos;
}

std::string a_toml(const Agentes& agentes) {
  // Values through the TOML library's own printer; the keys in their fixed order by hand,
  // since its tables sort them.
  std::ostringstream o;
  for (const Agente& a : agentes.agent) {
    o << "[[agent]]\nname = " << toml::value<std::string>(a.name) << "\ndid = " << toml::value<std::string>(a.did)
      << "\nprincipal = " << toml::value<std::string>(a.principal)
      << "\nprincipal_did = " << toml::value<std::string>(a.principal_did) << "\nsince_ms = " << a.since_ms
      << "\nuntil_ms = " << a.until_ms << "\nsignature = " << toml::value<std::string>(a.signature)
      << "\nrevoked = " << (a.revoked ? "true" : "false") << "\n\n";
  }
  return o.str();
}

}  // namespace pelmo_panel::agentes

namespace pelmo_panel::usuarios {

// For reading only, since the error is lost: a writer starting from this list could replace a
// damaged file with an empty one. Writers call agentes::leer.
std::vector<agentes::Agente> leer_agentes(const std::filesystem::path& usuarios) {
  auto leido = agentes::leer(usuarios);
  if (!leido) return {};  // one bad record and no agent of the file is recognised
  return std::move(leido->agent);
}

base::Resultado<void, std::string> escribir_agentes(const std::filesystem::path& usuarios,
                                                    const std::vector<agentes::Agente>& lista) {
  // lista becomes the whole file: a record the caller leaves out is gone.
  auto escrito = base::reemplazar_archivo(agentes::ruta_de(usuarios), agentes::a_toml({lista}), 0644);
  if (!escrito) return base::fallo(base::mensaje(escrito.error()));
  return {};
}

}  // namespace pelmo_panel::usuarios
