/*
 * Remembers, for each file under a root, its modification time, size, executable flag and content
 * id. Keys join a short hash of the root with the relative path, so several roots share one table
 * and one root's entries lie together. de_raiz loads them in a paged walk, and registrar writes a
 * batch.
 */
#include "dorsk_store/snapshot_cache_store.hpp"

#include "base/binario.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"

namespace dorsk_store::snapshot_cache_store {

base::Bytes EntradaCache::serializar() const {
  base::binario::Escritor e;
  e.varint(modificado_ns);
  e.varint(tamano);
  e.byte(ejecutable);
  e.fijo(id);
  e.varint(registrado_ns);
  return std::move(e).datos();
}

// Reads the fields in the order serializar writes them; bytes that end early give none, which
// callers see as a miss.
std::optional<EntradaCache> EntradaCache::deserializar(base::VistaBytes bytes) {
  base::binario::Lector l(bytes);
  EntradaCache c;
  auto m = l.u64();
  if (!m) return std::nullopt;
  auto t = l.u64();
  if (!t) return std::nullopt;
  auto x = l.byte();
  if (!x) return std::nullopt;
  auto id = l.arreglo<32>();
  if (!id) return std::nullopt;
  auto r = l.u64();
  if (!r) return std::nullopt;
  return EntradaCache{*m, *t, *x, *id, *r};
}

// Different spellings of one root, such as through a link, give the same prefix, unless the path
// cannot be resolved and is used as given. Eight hash bytes make 16 hex digits.
std::string prefijo(const std::filesystem::path& raiz) {
  std::error_code ec;
  std::filesystem::path canonica = std::filesystem::canonical(raiz, ec);
  if (ec) canonica = raiz;
  const auto h = base::blake3::hash(base::vista(base::utf8_reparado(canonica.native())));
  return base::hex(base::VistaBytes(h.data(), 8)) + "/";
}

std::string clave(const std::filesystem::path& raiz, std::string_view relativa) {
  // Resolves and hashes the root on every call; for many paths, take prefijo once as registrar
  // expects.
  return prefijo(raiz).append(relativa);
}

base::Resultado<std::optional<EntradaCache>, StoreError> KvSnapshotCacheStore::get(const kv::Arbol& tabla,
                                                                                   base::VistaBytes clave) {
  auto v = tabla.get(clave);
  if (!v) return base::fallo(v.error());
  if (!*v) return std::optional<EntradaCache>{};
  return EntradaCache::deserializar(**v);
}

base::Resultado<std::unordered_map<std::string, EntradaCache>, StoreError> KvSnapshotCacheStore::de_raiz(
    const kv::Arbol& tabla, std::string_view prefijo) {
  std::unordered_map<std::string, EntradaCache> registros;
  // Keys are the root's 16 digits, "/" and a path, so nothing lies between "<digits>." and the
  // root's first key.
  std::optional<base::Bytes> desde(std::in_place, prefijo.begin(), prefijo.end());
  // In byte order '.' comes just before '/'.
  if (!desde->empty()) desde->back() = '.';
  for (;;) {
    auto filas = tabla.pagina(desde, 1000);
    if (!filas) return base::fallo(filas.error());
    for (const auto& [k, v] : *filas) {
      const std::string_view clave = base::como_texto(k);
      // Keys come in order, so the first one outside the prefix ends the walk.
      if (!clave.starts_with(prefijo)) return registros;
      if (auto e = EntradaCache::deserializar(v)) registros.emplace(clave.substr(prefijo.size()), *e);
    }
    // A short page is the last: 2500 entries take pages of 1000, 1000 and 500.
    if (filas->size() < 1000) return registros;
    desde = filas->back().first;
  }
}

base::Resultado<void, StoreError> KvSnapshotCacheStore::registrar(
    const kv::Arbol& tabla, std::string_view prefijo, const std::vector<std::pair<std::string, EntradaCache>>& registros) {
  if (registros.empty()) return {};
  // The batch shares one transaction, and the first failed insert ends it with that error.
  return tabla.transaccion([&](kv::Transaccion& t) -> base::Resultado<void, StoreError> {
    for (const auto& [relativa, registro] : registros) {
      const std::string clave = std::string(prefijo).append(relativa);
      if (auto r = t.insert(tabla, base::vista(clave), registro.serializar()); !r) return r;
    }
    return {};
  });
}

}  // namespace dorsk_store::snapshot_cache_store
