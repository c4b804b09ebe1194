/*
 * Stores signed comments under commit and id, and numbers them by arrival in a second tree named
 * with the suffix "_orden". Adding verifies the signature, then writes to both trees in one
 * transaction. Lookup by id alone has to walk the comments, because the keys begin with the
 * commit.
 */
#include "dorsk_store/comentario_store.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "valor_u64.hpp"

namespace dorsk_store::comentario_store {

namespace {

const std::string_view kSeq = "__seq";

// The next arrival number after the stored one; the last number is never passed.
std::uint64_t siguiente_llegada(const std::optional<base::Bytes>& antes) {
  auto n = leer_u64_be(antes);
  if (!n) return 1;
  // A stored 7 gives 8 and no readable number gives 1; at UINT64_MAX the number repeats, since
  // wrapping to 0 would put new comments before old ones.
  return *n == UINT64_MAX ? *n : *n + 1;
}

}  // namespace

Res<KvComentarioStore> KvComentarioStore::open_tree(kv::AbreArbol& base, std::string_view nombre) {
  auto c = base.open_tree(nombre);
  if (!c) return base::fallo(std::move(c).error());
  auto o = base.open_tree(std::string(nombre) + "_orden");
  if (!o) return base::fallo(std::move(o).error());
  return KvComentarioStore(std::move(c).valor(), std::move(o).valor());
}

Res<Id> KvComentarioStore::add(const ComentarioFirmado& comentario) const {
  if (!comentario.verificar()) return base::fallo(StoreError::firma_invalida());
  const Id id = comentario.id();
  base::Bytes clave(comentario.contenido.commit.begin(), comentario.contenido.commit.end());
  clave.insert(clave.end(), id.begin(), id.end());
  // Record, counter and order row together: a comment is never left without its number.
  auto r = comentarios_.transaccion([&](kv::Transaccion& t) -> kv::Res<void> {
    auto ya = t.get(comentarios_, clave);
    if (!ya) return base::fallo(std::move(ya).error());
    // A comment already present keeps its first arrival number, and the counter does not move.
    if (*ya) return {};
    if (auto w = t.insert(comentarios_, clave, comentario.serializar()); !w) return w;
    auto antes = t.get(orden_, base::vista(kSeq));
    if (!antes) return base::fallo(std::move(antes).error());
    const base::Bytes numero = u64_be(siguiente_llegada(*antes));
    if (auto w = t.insert(orden_, base::vista(kSeq), numero); !w) return w;
    // Ids and the counter share this tree without clashing: an id has 32 bytes, "__seq" has five.
    return t.insert(orden_, id, numero);
  });
  if (!r) return base::fallo(std::move(r).error());
  return id;
}

Res<std::optional<ComentarioFirmado>> KvComentarioStore::por_id(const Id& id) const {
  auto it = comentarios_.iter();
  while (auto fila = it.next()) {
    if (!*fila) return base::fallo(std::move(*fila).error());
    const auto& [clave, valor] = **fila;
    // The id is the second half of the 64-byte key, after the commit's 32 bytes.
    if (clave.size() != 64 || !std::equal(id.begin(), id.end(), clave.begin() + 32)) continue;
    auto c = ComentarioFirmado::deserializar(valor);
    // A record that does not decode reads as absent, whereas a failed row read above is an error.
    if (!c) return std::optional<ComentarioFirmado>();
    return std::optional(std::move(c).valor());
  }
  return std::optional<ComentarioFirmado>();
}

}  // namespace dorsk_store::comentario_store
