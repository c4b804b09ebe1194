/*
 * Keeps objects in a local table under the hash of their content and can fill gaps from a remote
 * source. Reads try the table first, and fetched objects are verified, stored locally and then
 * read back the same way. File contents are split into pieces plus an index object, by one routine
 * that serves both storing and computing an id.
 */
#include "dorsk_store/objeto_store.hpp"

#include <algorithm>
#include <set>

#include "dorsk_object/objeto.hpp"

namespace dorsk_store::objeto_store {

namespace {

// Upper limit of ids asked for in one remote call.
constexpr std::size_t kTandaRemota = 512;

StoreError ilegible() { return StoreError::objeto(std::string(format::mensaje(format::ErrorFormato::ObjetoIlegible))); }

// The object the bytes stored under `id` hold, refused when they decode to another id.
Res<Objeto> decodificar(const Id& id, base::VistaBytes bytes) {
  auto o = Objeto::deserializar(bytes);
  if (!o) return base::fallo(ilegible());
  // The hash is recomputed on each decode, so bytes filed under the wrong id are refused whether
  // they come from the table or the remote.
  if (dorsk_object::hash_objeto(*o) != id) return base::fallo(StoreError::hash_inconsistente());
  return std::move(o).valor();
}

// The objects a file content is kept as, each handed to `poner` (pieces before their index);
// the id of the last one.
template <class Poner>
Res<Id> objetos_de_archivo(base::VistaBytes contenido, Poner&& poner) {
  // Content up to kTrozo bytes, empty content included, is a single object without refs.
  if (contenido.size() <= kTrozo) return poner(Objeto{base::Bytes(contenido.begin(), contenido.end()), {}});
  Objeto indice;
  // The last piece takes what is left: kTrozo + 1 bytes give a full piece, a piece of one byte and
  // an index with two refs, in content order.
  for (std::size_t i = 0; i < contenido.size(); i += kTrozo) {
    auto trozo = contenido.subspan(i, std::min(kTrozo, contenido.size() - i));
    auto id = poner(Objeto{base::Bytes(trozo.begin(), trozo.end()), {}});
    if (!id) return id;
    indice.refs.push_back(*id);
  }
  return poner(indice);
}

}  // namespace

Res<KvObjetoStore> KvObjetoStore::open_tree(kv::Antigua& antigua, std::string_view nombre) {
  auto a = antigua.open_tree(nombre);
  if (!a) return base::fallo(std::move(a).error());
  return KvObjetoStore(tabla::Tabla(std::move(a).valor()));
}

// Consumes the store it is called on and hands it back with the remote attached.
KvObjetoStore KvObjetoStore::con_remoto(std::shared_ptr<FuenteObjetos> remoto) && {
  remoto_ = std::move(remoto);
  return std::move(*this);
}

Res<Id> KvObjetoStore::put(const Objeto& objeto) const {
  const Id id = dorsk_object::hash_objeto(objeto);
  auto ya = tabla_.contiene(id);
  if (!ya) return base::fallo(std::move(ya).error());
  // Equal content has an equal id, so storing an object twice writes it once.
  if (*ya) return id;
  if (auto r = tabla_.insertar(id, objeto.serializar()); !r) return base::fallo(std::move(r).error());
  return id;
}

Res<Id> KvObjetoStore::put_con_base(const Objeto& objeto, const Id& base) const {
  const auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&tabla_.variante());
  // Only the pack variant can make use of a base; with other tables `base` is ignored.
  if (p == nullptr) return put(objeto);
  const Id id = dorsk_object::hash_objeto(objeto);
  if ((*p)->ubicar(id)) return id;
  if (auto r = (*p)->escribir_con_base(id, objeto.serializar(), base); !r) {
    return base::fallo(StoreError(std::move(r).error()));
  }
  return id;
}

Res<std::optional<Objeto>> KvObjetoStore::get_local(const Id& id) const {
  auto bytes = tabla_.leer(id);
  if (!bytes) return base::fallo(std::move(bytes).error());
  if (!*bytes) return std::optional<Objeto>();
  auto o = decodificar(id, **bytes);
  if (!o) return base::fallo(std::move(o).error());
  return std::optional<Objeto>(std::move(o).valor());
}

Res<std::optional<Objeto>> KvObjetoStore::get(const Id& id) const {
  auto local = get_local(id);
  // A local failure is returned as it is: a damaged local object is not looked for in the remote.
  if (!local || *local || !remoto_) return local;
  auto traidos = traer_faltantes({id});
  if (!traidos) return base::fallo(std::move(traidos).error());
  if (*traidos == 0) return std::optional<Objeto>();
  return get_local(id);
}

Res<bool> KvObjetoStore::contains(const Id& id) const { return tabla_.contiene(id); }

// Returns how many objects were newly stored. Ids the remote leaves out are no error, they just do
// not count. Objects stored before a failure stay in the table.
Res<std::size_t> KvObjetoStore::traer_faltantes(const std::vector<Id>& ids) const {
  if (!remoto_) return std::size_t{0};
  std::vector<Id> faltan;
  for (const Id& id : ids) {
    auto ya = tabla_.contiene(id);
    if (!ya) return base::fallo(std::move(ya).error());
    if (!*ya) faltan.push_back(id);
  }
  std::size_t traidos = 0;
  // With 1000 missing ids this makes two calls, for 512 and 488.
  for (std::size_t i = 0; i < faltan.size(); i += kTandaRemota) {
    std::vector<Id> tanda(faltan.begin() + static_cast<std::ptrdiff_t>(i),
                          faltan.begin() + static_cast<std::ptrdiff_t>(std::min(faltan.size(), i + kTandaRemota)));
    const std::set<Id> pedidos(tanda.begin(), tanda.end());
    auto pares = remoto_->traer(tanda);
    if (!pares) return base::fallo(std::move(pares).error());
    for (const auto& [id, bytes] : *pares) {
      if (auto o = decodificar(id, bytes); !o) return base::fallo(std::move(o).error());
      // Valid objects that were not asked for are refused as well.
      if (!pedidos.contains(id)) return base::fallo(StoreError::hash_inconsistente());
      auto ya = tabla_.contiene(id);
      if (!ya) return base::fallo(std::move(ya).error());
      // Asked again because `ids` or the reply may repeat an id; a repeat is neither stored nor
      // counted.
      if (*ya) continue;
      if (auto r = tabla_.insertar(id, bytes); !r) return base::fallo(std::move(r).error());
      ++traidos;
    }
  }
  return traidos;
}

Res<Id> KvObjetoStore::insertar_archivo(base::VistaBytes contenido) const {
  return objetos_de_archivo(contenido, [this](const Objeto& o) { return put(o); });
}

Id id_de_archivo(base::VistaBytes contenido) {
  // The callback only hashes and cannot fail, so taking the value unchecked is sound.
  return objetos_de_archivo(contenido, [](const Objeto& o) -> Res<Id> { return dorsk_object::hash_objeto(o); }).valor();
}

std::optional<Objeto> KvObjetoStore::Fuente::get(const Id& id) const {
  auto o = store.get(id);
  // A failed read and an absent object look the same to users of this interface.
  if (!o) return std::nullopt;
  return std::move(o).valor();
}

}  // namespace dorsk_store::objeto_store
