// The objects of a repository (file contents, their pieces, trees, conflict values), each under
// the BLAKE3-256 id of its encoding, kept in a `Tabla` (old-layout tree or pack store). An
// object is written once; every read recomputes the id of what it decodes, so damaged bytes
// never come back as content (`HashInconsistente`). A remote source may supply missing objects;
// nothing in this system installs one.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "dorsk_store/tabla.hpp"
#include "format/cable.hpp"
#include "format/tipos.hpp"

namespace dorsk_store::objeto_store {

using format::cable::Id;
using format::tipos::Objeto;
template <class T>
using Res = base::Resultado<T, StoreError>;

// File contents up to this size are one object; longer ones are pieces of this size.
inline constexpr std::size_t kTrozo = 1048576;

// Supplies objects from elsewhere: asked for at most 512 ids at a time, it may answer fewer
// pairs (id, stored bytes), in any order. Must be safe to call from several threads.
class FuenteObjetos {
 public:
  virtual ~FuenteObjetos() = default;
  virtual Res<std::vector<std::pair<Id, base::Bytes>>> traer(const std::vector<Id>& ids) = 0;
};

class KvObjetoStore {
 public:
  explicit KvObjetoStore(tabla::Tabla tabla) : tabla_(std::move(tabla)) {}
  // Over the named tree of an old-layout store ("objetos").
  static Res<KvObjetoStore> open_tree(kv::Antigua& antigua, std::string_view nombre);
  KvObjetoStore con_remoto(std::shared_ptr<FuenteObjetos> remoto) &&;

  // Its id; nothing is written when it is already stored.
  Res<Id> put(const Objeto& objeto) const;
  // As `put`, stored on packs as a delta against `base` when that is shorter.
  Res<Id> put_con_base(const Objeto& objeto, const Id& base) const;
  // Local storage, then the remote source. Absent gives none; undecodable bytes give
  // `Objeto`, bytes of another id give `HashInconsistente`.
  Res<std::optional<Objeto>> get(const Id& id) const;
  Res<std::optional<Objeto>> get_local(const Id& id) const;
  Res<bool> contains(const Id& id) const;
  // How many of `ids` the remote source supplied and were stored (0 without one).
  Res<std::size_t> traer_faltantes(const std::vector<Id>& ids) const;
  // A file content: one object up to `kTrozo` bytes, else pieces under an index object with
  // empty bytes. The id a tree entry carries.
  Res<Id> insertar_archivo(base::VistaBytes contenido) const;

  const tabla::Tabla& tabla() const { return tabla_; }

  // The object source of the readers `dorsk_object::leer_arbol` / `leer_archivo`: any error
  // reads as absent.
  struct Fuente {
    const KvObjetoStore& store;
    std::optional<Objeto> get(const Id& id) const;
  };
  Fuente fuente() const { return Fuente{*this}; }

 private:
  tabla::Tabla tabla_;
  std::shared_ptr<FuenteObjetos> remoto_;
};

// The id `insertar_archivo` gives `contenido`, without storing anything: whether a file on disk
// holds the content a tree entry names, told without reading the entry's object.
Id id_de_archivo(base::VistaBytes contenido);

}  // namespace dorsk_store::objeto_store
