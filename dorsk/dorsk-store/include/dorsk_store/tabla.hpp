// A content-addressed collection keyed by 32-byte ids (a repository's objects or its signed
// commits), held either by a tree of the older store or by a pack store. Copies share the
// collection. Keys are ordered by their bytes on both sides.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "dorsk_store/paquetes/paquetes.hpp"

namespace dorsk_store::tabla {

using Id = std::array<std::uint8_t, 32>;
template <class T>
using Res = base::Resultado<T, StoreError>;
// One entry of a page: a row, or the error of that one record.
using Entrada = Res<kv::Fila>;

class Tabla {
 public:
  explicit Tabla(kv::Arbol arbol) : v_(std::move(arbol)) {}
  explicit Tabla(std::shared_ptr<paquetes::Paquetes> p) : v_(std::move(p)) {}

  Res<std::optional<base::Bytes>> leer(const Id& id) const;
  Res<bool> contiene(const Id& id) const;
  // An id already present is never rewritten.
  Res<void> insertar(const Id& id, base::VistaBytes bytes) const;
  // At most n entries strictly after `desde`, ascending; errors are entries.
  std::vector<Entrada> tanda(const std::optional<base::Bytes>& desde, std::size_t n) const;
  // Every entry, ascending, read in pages of 1000.
  class Iter {
   public:
    explicit Iter(const Tabla& t) : t_(t) {}
    std::optional<Entrada> next();

   private:
    const Tabla& t_;
    std::optional<base::Bytes> ultima_;
    std::vector<Entrada> pagina_;
    std::size_t i_ = 0;
    bool fin_ = false;
  };
  Iter iter() const { return Iter(*this); }
  // Ids whose hexadecimal form starts with `prefijo` (either case), ascending, at most `limite`;
  // an empty list for a prefix longer than 64 or with other characters.
  Res<std::vector<Id>> con_prefijo_hex(std::string_view prefijo, std::size_t limite) const;

  using Variante = std::variant<kv::Arbol, std::shared_ptr<paquetes::Paquetes>>;
  const Variante& variante() const { return v_; }

 private:
  Variante v_;
};

}  // namespace dorsk_store::tabla
