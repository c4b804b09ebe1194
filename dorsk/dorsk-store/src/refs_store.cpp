/*
 * Stores the current branch and the branch map as last-writer-wins values. A write first reads the
 * value it replaces, takes a Lamport stamp above the one found there, reads the replica number,
 * and then stores the result. Reads go through head_reg and ramas_map, which turn undecodable
 * bytes into an error and a missing entry into an empty answer.
 */
#include "dorsk_store/refs_store.hpp"

#include "valor_u64.hpp"

namespace dorsk_store::refs_store {

namespace {

const std::string_view kLamport = "lamport";
const std::string_view kReplica = "replica";
const std::string_view kHead = "head";
const std::string_view kRamas = "ramas";

}  // namespace

Res<std::uint64_t> KvRefsStore::lamport_next() const { return sello_despues_de(0); }

Res<std::uint64_t> KvRefsStore::sello_despues_de(std::uint64_t visto) const {
  auto v = arbol_.get(base::vista(kLamport));
  if (!v) return base::fallo(std::move(v).error());
  // A missing counter reads as 0, so the first stamp is 1. With the counter at 4, a seen stamp of
  // 3 gives 5, while a seen stamp of 9 gives 10. The step past the seen stamp is not taken at
  // UINT64_MAX, where adding one would wrap to 0.
  std::uint64_t nuevo = leer_u64_le(*v).value_or(0) + 1;
  // A stamp stored ahead of the counter (another replica's, or a counter lost) must be passed,
  // or the write it stamps would lose to it while being reported as done.
  if (nuevo <= visto && visto != UINT64_MAX) nuevo = visto + 1;
  // The counter is stored before the stamp is handed out, so if the caller's own write then fails,
  // that number is skipped and not given out again.
  if (auto r = arbol_.insert(base::vista(kLamport), u64_le(nuevo)); !r) return base::fallo(std::move(r).error());
  return nuevo;
}

Res<std::uint64_t> KvRefsStore::replica() const {
  auto v = arbol_.get(base::vista(kReplica));
  if (!v) return base::fallo(std::move(v).error());
  return leer_u64_le(*v).value_or(0);
}

Res<void> KvRefsStore::asegurar_replica(std::uint64_t replica) const {
  auto v = arbol_.get(base::vista(kReplica));
  if (!v) return base::fallo(std::move(v).error());
  // A replica number already stored wins over the argument, so later calls change nothing.
  if (*v) return {};
  if (auto r = arbol_.insert(base::vista(kReplica), u64_le(replica)); !r) return base::fallo(std::move(r).error());
  return {};
}

Res<std::optional<crdt::register_::LwwRegister>> KvRefsStore::head_reg() const {
  auto v = arbol_.get(base::vista(kHead));
  if (!v) return base::fallo(std::move(v).error());
  if (!*v) return std::optional<crdt::register_::LwwRegister>();
  auto reg = crdt::register_::LwwRegister::deserializar(**v);
  if (!reg) return base::fallo(StoreError::objeto("HEAD corrupto"));
  return std::optional(std::move(reg).valor());
}

Res<std::optional<std::string>> KvRefsStore::cabeza() const {
  auto reg = head_reg();
  if (!reg) return base::fallo(std::move(reg).error());
  if (!*reg) return std::optional<std::string>();
  return std::optional(std::move((*reg)->valor));
}

Res<std::string> KvRefsStore::cabeza_o_defecto() const {
  auto c = cabeza();
  if (!c) return base::fallo(std::move(c).error());
  // The default applies just when no HEAD is stored; a read or decode error has already been
  // returned.
  return c->value_or(std::string(kRamaPorDefecto));
}

Res<void> KvRefsStore::fijar_cabeza(const std::string& rama) const {
  auto actual = head_reg();
  if (!actual) return base::fallo(std::move(actual).error());
  auto sello = sello_despues_de(*actual ? (*actual)->lamport : 0);
  if (!sello) return base::fallo(std::move(sello).error());
  auto rep = replica();
  if (!rep) return base::fallo(std::move(rep).error());
  const crdt::register_::LwwRegister nuevo{rama, *sello, *rep};
  if (auto r = arbol_.insert(base::vista(kHead), nuevo.serializar()); !r) return base::fallo(std::move(r).error());
  return {};
}

Res<crdt::map::LwwMap> KvRefsStore::ramas_map() const {
  auto v = arbol_.get(base::vista(kRamas));
  if (!v) return base::fallo(std::move(v).error());
  if (!*v) return crdt::map::LwwMap();
  auto m = crdt::map::LwwMap::deserializar(**v);
  if (!m) return base::fallo(StoreError::objeto("ramas corruptas"));
  return std::move(m).valor();
}

Res<void> KvRefsStore::guardar_ramas(const crdt::map::LwwMap& ramas) const {
  if (auto r = arbol_.insert(base::vista(kRamas), ramas.serializar()); !r) return base::fallo(std::move(r).error());
  return {};
}

Res<std::optional<Id>> KvRefsStore::rama(const std::string& nombre) const {
  auto m = ramas_map();
  if (!m) return base::fallo(std::move(m).error());
  auto it = m->slots().find(nombre);
  // A slot can exist without a value; it still carries a stamp but counts as no branch.
  if (it == m->slots().end() || !it->second.valor) return std::optional<Id>();
  return std::optional<Id>(*it->second.valor);
}

Res<void> KvRefsStore::fijar_rama(const std::string& nombre, const Id& commit) const {
  auto m = ramas_map();
  if (!m) return base::fallo(std::move(m).error());
  auto it = m->slots().find(nombre);
  // The slot's stamp is used even when its value is empty, so setting a branch again also passes
  // the stamp of the write that emptied it.
  auto sello = sello_despues_de(it == m->slots().end() ? 0 : it->second.lamport);
  if (!sello) return base::fallo(std::move(sello).error());
  auto rep = replica();
  if (!rep) return base::fallo(std::move(rep).error());
  m->set(nombre, commit, *sello, *rep);
  return guardar_ramas(*m);
}

Res<std::vector<std::pair<std::string, Id>>> KvRefsStore::listar_ramas() const {
  auto m = ramas_map();
  if (!m) return base::fallo(std::move(m).error());
  return m->visibles();
}

}  // namespace dorsk_store::refs_store
