// Recently decoded values of one pack store, bounded by their total size, least recently used
// dropped first. An entry answers only for the record it was decoded from (key and place): a key
// no longer found, or found elsewhere, is never answered from here. Thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/bytes.hpp"
#include "dorsk_store/paquetes/formato.hpp"

namespace dorsk_store::paquetes {

class Recientes {
 public:
  explicit Recientes(std::uint64_t tope = 0) : tope_(tope) {}
  void fijar_tope(std::uint64_t tope);
  std::optional<base::Bytes> buscar(const Clave& clave, const Ubicacion& donde);
  void guardar(const Clave& clave, const Ubicacion& donde, const base::Bytes& valor);
  std::uint64_t ocupado() const;

 private:
  struct Entrada {
    Clave clave;
    Ubicacion donde;
    base::Bytes valor;
  };
  struct Hash {
    std::size_t operator()(const Clave& c) const;
  };
  void recortar();

  mutable std::mutex m_;
  std::uint64_t tope_;
  std::uint64_t ocupado_ = 0;
  std::list<Entrada> orden_;  // most recent first
  std::unordered_map<Clave, std::list<Entrada>::iterator, Hash> por_clave_;
};

}  // namespace dorsk_store::paquetes
