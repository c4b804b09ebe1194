/*
 * Keeps the user's names for public keys: a Libreta links names to identities, and a map beside it
 * gives the full key of each identity. The store loads and saves the whole set as one value under
 * one key, so a change means load, nombrar, then save.
 */
#include "dorsk_store/petname_store.hpp"

namespace dorsk_store::petname_store {

namespace {

const std::string_view kClave = "petnames";

}  // namespace

base::Resultado<void, sorva_petnames::ErrorNombrar> Petnames::nombrar(const ClavePublica& clave, std::string nombre) {
  const IdentityId id = IdentityId::from_public_key(clave);
  // A refused name returns before the key map is touched, so no key is added for it.
  if (auto r = libreta.nombrar(std::move(nombre), id); !r) return r;
  claves[id] = clave;
  return {};
}

std::optional<std::string_view> Petnames::nombre_de(const ClavePublica& clave) const {
  return libreta.nombre_de(IdentityId::from_public_key(clave));
}

base::Bytes Petnames::serializar() const {
  base::binario::Escritor e;
  libreta.escribir(e);
  // The count and the pairs follow the book; deserializar must read in this same order.
  e.cuenta(claves.size());
  for (const auto& [id, clave] : claves) {
    id.escribir(e);
    e.fijo(clave);
  }
  return std::move(e).datos();
}

base::Resultado<Petnames, StoreError> Petnames::deserializar(base::VistaBytes bytes) {
  base::binario::Lector l(bytes);
  Petnames p;
  auto libreta = sorva_petnames::Libreta::leer(l);
  if (!libreta) return base::fallo(StoreError::serializacion(sorva_petnames::mensaje(libreta.error())));
  p.libreta = std::move(libreta).valor();
  auto n = l.cuenta(64);
  if (!n) return base::fallo(StoreError(n.error()));
  for (std::size_t i = 0; i < *n; ++i) {
    auto id = IdentityId::leer(l);
    if (!id) return base::fallo(StoreError(id.error()));
    auto clave = l.arreglo<32>();
    if (!clave) return base::fallo(StoreError(clave.error()));
    p.claves[*id] = *clave;
  }
  return p;
}

Res<Petnames> KvPetnameStore::load() const {
  auto v = arbol_.get(base::vista(kClave));
  if (!v) return base::fallo(std::move(v).error());
  // Nothing saved yet is an empty set, not an error.
  if (!*v) return Petnames{};
  return Petnames::deserializar(**v);
}

Res<void> KvPetnameStore::save(const Petnames& nombres) const {
  if (auto r = arbol_.insert(base::vista(kClave), nombres.serializar()); !r) return base::fallo(std::move(r).error());
  return {};
}

}  // namespace dorsk_store::petname_store
