// Local names of signing keys, kept in the table "petnames" as one entry "petnames": the book
// of names (`sorva_petnames::Libreta`, name → identity id) then the public key behind each named
// identity (varint count, then 32-byte id and 32-byte key each, by id).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/binario.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "sorva_core/identity.hpp"
#include "sorva_petnames/libreta.hpp"

namespace dorsk_store::petname_store {

using ClavePublica = sorva_core::identity::ClavePublica;
using sorva_core::identity::IdentityId;
template <class T>
using Res = base::Resultado<T, StoreError>;

struct Petnames {
  sorva_petnames::Libreta libreta;
  std::map<IdentityId, ClavePublica> claves;

  // Names `clave` `nombre` (dropping its old name); fails, changing nothing, when another
  // identity holds the name (`titular`) or the name is not UTF-8.
  base::Resultado<void, sorva_petnames::ErrorNombrar> nombrar(const ClavePublica& clave, std::string nombre);
  std::optional<std::string_view> nombre_de(const ClavePublica& clave) const;

  base::Bytes serializar() const;
  static base::Resultado<Petnames, StoreError> deserializar(base::VistaBytes bytes);
};

class KvPetnameStore {
 public:
  explicit KvPetnameStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}
  // Empty when nothing is stored; `Serializacion` when the entry does not decode.
  Res<Petnames> load() const;
  Res<void> save(const Petnames& nombres) const;

  const kv::Arbol& arbol() const { return arbol_; }

 private:
  kv::Arbol arbol_;
};

}  // namespace dorsk_store::petname_store
