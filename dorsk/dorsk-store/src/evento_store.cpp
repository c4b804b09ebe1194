/*
 * Opens the two trees behind an event store, the named one and a companion: "x" also opens
 * "x_propios". If either fails, its error is returned.
 */
#include "dorsk_store/evento_store.hpp"

#include <string>

namespace dorsk_store::evento_store {

kv::Res<KvEventoStore> KvEventoStore::open_tree(kv::AbreArbol& base, std::string_view nombre) {
  auto eventos = base.open_tree(nombre);
  if (!eventos) return base::fallo(std::move(eventos).error());
  auto propios = base.open_tree(std::string(nombre) + "_propios");
  if (!propios) return base::fallo(std::move(propios).error());
  return KvEventoStore{std::move(eventos).valor(), std::move(propios).valor()};
}

}  // namespace dorsk_store::evento_store
