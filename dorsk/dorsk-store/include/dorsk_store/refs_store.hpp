// The names of a repository in its table "refs": the branches as a last-writer-wins map
// ("ramas"), HEAD as a last-writer-wins register of a branch name ("head"), the Lamport counter
// that stamps every change ("lamport") and the replica id that breaks ties ("replica"), both
// u64 little-endian; a value of another length reads as absent. Moving a branch or HEAD first
// carries the counter past any stamp stored ahead of it, so the move always takes effect.
// No locks: the caller runs writers one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "format/cable.hpp"

namespace dorsk_store::refs_store {

using format::cable::Id;
template <class T>
using Res = base::Resultado<T, StoreError>;

inline constexpr std::string_view kRamaPorDefecto = "principal";

class KvRefsStore {
 public:
  explicit KvRefsStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}

  // The new value, already stored (1 on a new repository).
  Res<std::uint64_t> lamport_next() const;
  Res<std::uint64_t> replica() const;
  // Stores `replica` only when none is stored.
  Res<void> asegurar_replica(std::uint64_t replica) const;

  // None without HEAD; "HEAD corrupto" when it does not decode.
  Res<std::optional<crdt::register_::LwwRegister>> head_reg() const;
  Res<std::optional<std::string>> cabeza() const;
  // "principal" without HEAD.
  Res<std::string> cabeza_o_defecto() const;
  Res<void> fijar_cabeza(const std::string& rama) const;

  // Empty without branches; "ramas corruptas" when it does not decode.
  Res<crdt::map::LwwMap> ramas_map() const;
  Res<void> guardar_ramas(const crdt::map::LwwMap& ramas) const;
  // None when absent or removed.
  Res<std::optional<Id>> rama(const std::string& nombre) const;
  Res<void> fijar_rama(const std::string& nombre, const Id& commit) const;
  // Branches with a value, by name (byte order).
  Res<std::vector<std::pair<std::string, Id>>> listar_ramas() const;

  const kv::Arbol& arbol() const { return arbol_; }

 private:
  // The next stamp, carried past `visto` when a stored stamp is ahead of the counter.
  Res<std::uint64_t> sello_despues_de(std::uint64_t visto) const;

  kv::Arbol arbol_;
};

}  // namespace dorsk_store::refs_store
