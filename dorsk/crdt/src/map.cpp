/*
 * Decides which write to a key survives, and turns the map into bytes and back. Writing and
 * reading follow the same field order, so a change to one needs the same change in the other. The
 * sorted map makes equal maps encode to equal bytes.
 */
#include "crdt/map.hpp"

namespace crdt::map {

void LwwMap::set(std::string clave, const Valor& valor, std::uint64_t lamport, std::uint64_t replica) {
  auto [it, nueva] = slots_.try_emplace(std::move(clave));
  Slot& s = it->second;
  // A new key skips the comparison because its default stamp (0, 0) would turn away a first write
  // at (0, 0). Equal stamps lose, so repeating a write changes nothing.
  if (!nueva && std::pair(lamport, replica) <= std::pair(s.lamport, s.replica)) return;
  s = Slot{valor, lamport, replica};
}

std::vector<std::pair<std::string, Valor>> LwwMap::visibles() const {
  std::vector<std::pair<std::string, Valor>> pares;
  for (const auto& [clave, slot] : slots_) {
    if (slot.valor) pares.emplace_back(clave, *slot.valor);
  }
  return pares;
}

base::Bytes LwwMap::serializar() const {
  base::binario::Escritor e;
  e.cuenta(slots_.size());
  for (const auto& [clave, slot] : slots_) {
    e.texto(clave);
    // The tag tells the reader whether 32 bytes follow. The stamp is written either way, so an
    // empty slot still holds off older writes after a reload.
    e.opcion(slot.valor.has_value());
    if (slot.valor) e.fijo(*slot.valor);
    e.varint(slot.lamport);
    e.varint(slot.replica);
  }
  return std::move(e).datos();
}

base::binario::Res<LwwMap> LwwMap::deserializar(base::VistaBytes bytes) {
  base::binario::Lector l(bytes);
  // A key is at least its length byte, a tag and two one-byte varints.
  auto n = l.cuenta(4);
  if (!n) return base::fallo(n.error());
  LwwMap m;
  for (std::size_t i = 0; i < *n; ++i) {
    auto clave = l.texto();
    if (!clave) return base::fallo(clave.error());
    Slot s;
    auto presente = l.opcion();
    if (!presente) return base::fallo(presente.error());
    if (*presente) {
      auto v = l.arreglo<32>();
      if (!v) return base::fallo(v.error());
      s.valor = *v;
    }
    auto lamport = l.u64();
    if (!lamport) return base::fallo(lamport.error());
    auto replica = l.u64();
    if (!replica) return base::fallo(replica.error());
    s.lamport = *lamport;
    s.replica = *replica;
    // A key written twice keeps its later slot, as a map rebuilt from the list would.
    m.slots_.insert_or_assign(std::move(*clave), s);
  }
  return m;
}

}  // namespace crdt::map
