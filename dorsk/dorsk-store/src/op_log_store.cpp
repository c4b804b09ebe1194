/*
 * Records operations as a chain: each one holds the id of the one before it, a description, a view
 * of the branches and head, and a time. An operation's id is the hash of its serialized bytes,
 * which are stored under that id in a key-value tree. The same tree holds the id of the latest
 * operation and the working-copy tree noted for an operation.
 */
#include "dorsk_store/op_log_store.hpp"

#include "base/blake3.hpp"

namespace dorsk_store::op_log_store {

namespace {

// Shares the tree with the other keys without clashing, as the lengths differ: 9 bytes here, 32
// for an operation id, 35 for a "wc:" key.
const std::string_view kCabeza = "cabeza_op";

}  // namespace

// The order of the fields is both the stored format and the input of the id, so changing it
// changes the ids and breaks reading of stored operations.
base::Bytes Operacion::serializar() const {
  base::binario::Escritor e;
  e.reservar(64 + descripcion.size());
  e.opcion(anterior.has_value());
  if (anterior) e.fijo(*anterior);
  e.texto(descripcion);
  e.cuenta(vista.ramas.size());
  for (const auto& [nombre, id] : vista.ramas) {
    e.texto(nombre);
    e.fijo(id);
  }
  e.opcion(vista.cabeza.has_value());
  if (vista.cabeza) e.texto(*vista.cabeza);
  e.varint(momento);
  return std::move(e).datos();
}

base::binario::Res<Operacion> Operacion::deserializar(base::VistaBytes bytes) {
  base::binario::Lector l(bytes);
  Operacion o;
  auto hay = l.opcion();
  if (!hay) return base::fallo(hay.error());
  if (*hay) {
    auto a = l.arreglo<32>();
    if (!a) return base::fallo(a.error());
    o.anterior = *a;
  }
  auto d = l.texto();
  if (!d) return base::fallo(d.error());
  o.descripcion = std::move(*d);
  auto n = l.cuenta(33);
  if (!n) return base::fallo(n.error());
  // If a name comes twice, the later id replaces the earlier one.
  for (std::size_t i = 0; i < *n; ++i) {
    auto nombre = l.texto();
    if (!nombre) return base::fallo(nombre.error());
    auto id = l.arreglo<32>();
    if (!id) return base::fallo(id.error());
    o.vista.ramas[std::move(*nombre)] = *id;
  }
  auto cab = l.opcion();
  if (!cab) return base::fallo(cab.error());
  if (*cab) {
    auto c = l.texto();
    if (!c) return base::fallo(c.error());
    o.vista.cabeza = std::move(*c);
  }
  auto m = l.u64();
  if (!m) return base::fallo(m.error());
  o.momento = *m;
  return o;
}

Id Operacion::id() const { return base::blake3::hash(serializar()); }

Res<KvOpLogStore> KvOpLogStore::open_tree(kv::AbreArbol& base, std::string_view nombre) {
  auto a = base.open_tree(nombre);
  if (!a) return base::fallo(std::move(a).error());
  return KvOpLogStore(std::move(a).valor());
}

Res<std::optional<Id>> KvOpLogStore::cabeza() const {
  auto v = arbol_.get(base::vista(kCabeza));
  if (!v) return base::fallo(std::move(v).error());
  // A value that is not 32 bytes long counts as no head, just like a missing one.
  if (!*v || (*v)->size() != 32) return std::optional<Id>();
  Id id{};
  std::copy((*v)->begin(), (*v)->end(), id.begin());
  return std::optional(id);
}

Res<Id> KvOpLogStore::registrar(std::string descripcion, Vista vista, std::uint64_t momento) const {
  auto anterior = cabeza();
  if (!anterior) return base::fallo(std::move(anterior).error());
  // The first operation finds no head and so has no `anterior`.
  const Operacion op{*anterior, std::move(descripcion), std::move(vista), momento};
  const base::Bytes bytes = op.serializar();
  const Id id = base::blake3::hash(bytes);
  // The operation goes in before the head that names it: a failure between the two leaves the old
  // head valid and the new operation merely unreferenced.
  if (auto r = arbol_.insert(id, bytes); !r) return base::fallo(std::move(r).error());
  if (auto r = arbol_.insert(base::vista(kCabeza), id); !r) return base::fallo(std::move(r).error());
  return id;
}

Res<void> KvOpLogStore::fijar_working_copy(const Id& operacion, const Id& arbol) const {
  // The key is "wc:" followed by the raw operation id; a later call for the same operation stores
  // under the same key.
  base::Bytes k(3 + operacion.size());
  std::copy_n("wc:", 3, k.begin());
  std::copy(operacion.begin(), operacion.end(), k.begin() + 3);
  if (auto r = arbol_.insert(k, arbol); !r) return base::fallo(std::move(r).error());
  return {};
}

// Gathers the current branches and head into the form `registrar` takes. An error in either read
// gives no view at all.
Res<Vista> vista_actual(const refs_store::KvRefsStore& refs) {
  auto ramas = refs.listar_ramas();
  if (!ramas) return base::fallo(std::move(ramas).error());
  auto cabeza = refs.cabeza();
  if (!cabeza) return base::fallo(std::move(cabeza).error());
  Vista v;
  for (auto& [nombre, id] : *ramas) v.ramas.emplace(std::move(nombre), id);
  v.cabeza = std::move(*cabeza);
  return v;
}

}  // namespace dorsk_store::op_log_store
