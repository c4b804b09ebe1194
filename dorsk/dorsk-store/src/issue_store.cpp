/*
 * Stores signed issues by id together with their state. Encoding and decoding go through the
 * shared resenas helpers, with the issue's own state reader and writer passed in. Adding checks
 * the signature before touching the tree; changing the state rereads the pair and rewrites it
 * whole.
 */
#include "dorsk_store/issue_store.hpp"

#include "resenas.hpp"

namespace dorsk_store::issue_store {

namespace {

std::optional<Par> decodificar(base::VistaBytes bytes) {
  return resenas::decodificar<IssueFirmado, EstadoIssue>(bytes, dorsk_review::issue::leer_estado);
}

base::Bytes codificar(const IssueFirmado& issue, EstadoIssue estado) {
  return resenas::codificar(issue, estado, [](auto& w, EstadoIssue e) { dorsk_review::issue::escribir(w, e); });
}

}  // namespace

Res<Id> KvIssueStore::add(const IssueFirmado& issue) const {
  if (!issue.verificar()) return base::fallo(StoreError::firma_invalida());
  const Id id = issue.id();
  auto antes = arbol_.get(id);
  if (!antes) return base::fallo(std::move(antes).error());
  // Adding an issue again keeps its stored state. A new id, or a row that does not decode, starts
  // as Abierto.
  EstadoIssue estado = EstadoIssue::Abierto;
  if (*antes) {
    if (auto p = decodificar(**antes)) estado = p->second;
  }
  if (auto r = arbol_.insert(id, codificar(issue, estado)); !r) return base::fallo(std::move(r).error());
  return id;
}

Res<std::optional<Par>> KvIssueStore::get(const Id& id) const {
  auto v = arbol_.get(id);
  if (!v) return base::fallo(std::move(v).error());
  if (!*v) return std::optional<Par>();
  // An undecodable row gives an empty optional, the same answer as a missing key, so set_estado
  // returns false for both.
  return decodificar(**v);
}

Res<std::vector<Par>> KvIssueStore::all() const {
  return resenas::todas<IssueFirmado, EstadoIssue>(arbol_, dorsk_review::issue::leer_estado);
}

Res<bool> KvIssueStore::set_estado(const Id& id, EstadoIssue estado) const {
  auto p = get(id);
  if (!p) return base::fallo(std::move(p).error());
  if (!*p) return false;
  if (auto r = arbol_.insert(id, codificar((*p)->first, estado)); !r) return base::fallo(std::move(r).error());
  return true;
}

}  // namespace dorsk_store::issue_store
