// The repository's operation log in its table "oplog": an append-only chain of records, one per
// operation (creation, each commit), each with the references right after it and the id of the
// one before; "cabeza_op" names the last, and "wc:" + an operation id the working-copy tree
// recorded with it. An operation's id is BLAKE3-256 of its stored bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/binario.hpp"
#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "dorsk_store/refs_store.hpp"
#include "format/cable.hpp"

namespace dorsk_store::op_log_store {

using format::cable::Id;
template <class T>
using Res = base::Resultado<T, StoreError>;

// The references at one moment: branches with a value, and HEAD's name when there is a HEAD.
struct Vista {
  std::map<std::string, Id> ramas;
  std::optional<std::string> cabeza;

  friend bool operator==(const Vista&, const Vista&) = default;
};

struct Operacion {
  std::optional<Id> anterior;
  std::string descripcion;
  Vista vista;
  std::uint64_t momento = 0;

  // Option tag and 32 bytes, text, branch count and (name, 32 bytes) each, option tag and
  // name, varint seconds.
  base::Bytes serializar() const;
  static base::binario::Res<Operacion> deserializar(base::VistaBytes bytes);
  Id id() const;

  friend bool operator==(const Operacion&, const Operacion&) = default;
};

class KvOpLogStore {
 public:
  explicit KvOpLogStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}
  static Res<KvOpLogStore> open_tree(kv::AbreArbol& base, std::string_view nombre);

  // None when absent or not 32 bytes.
  Res<std::optional<Id>> cabeza() const;
  Res<Id> registrar(std::string descripcion, Vista vista, std::uint64_t momento) const;
  Res<void> fijar_working_copy(const Id& operacion, const Id& arbol) const;

  const kv::Arbol& arbol() const { return arbol_; }

 private:
  kv::Arbol arbol_;
};

Res<Vista> vista_actual(const refs_store::KvRefsStore& refs);

}  // namespace dorsk_store::op_log_store
