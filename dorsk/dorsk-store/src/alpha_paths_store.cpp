/*
 * Keeps, for each pair of id and path, the highest number recorded, under a key made of the id's
 * bytes followed by the path's.
 */
#include "dorsk_store/alpha_paths_store.hpp"

#include "valor_u64.hpp"

namespace dorsk_store::alpha_paths_store {

kv::Res<void> KvAlphaPathsStore::record(const format::cable::Id& id, std::string_view ruta, std::uint64_t n) const {
  base::Bytes clave(id.begin(), id.end());
  const auto r = base::vista(ruta);
  clave.insert(clave.end(), r.begin(), r.end());
  auto antes = arbol_.get(clave);
  if (!antes) return base::fallo(std::move(antes).error());
  // The stored number only rises: over a stored 7, 5 and 7 write nothing and 9 replaces it.
  if (auto guardado = leer_u64_be(*antes); guardado && *guardado >= n) return {};
  if (auto w = arbol_.insert(clave, u64_be(n)); !w) return base::fallo(std::move(w).error());
  return {};
}

kv::Res<void> KvAlphaPathsStore::flush() const { return base_.flush(); }

}  // namespace dorsk_store::alpha_paths_store
