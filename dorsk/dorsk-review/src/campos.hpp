// Reading a record's fields in order from the compact binary serialization, keeping the first
// failure, which `fin` reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/binario.hpp"

namespace dorsk_review {

// Lets a `leer` list its fields without testing each one. After a failure the remaining calls
// still read from the Lector, but their results are dropped, so only `fin` tells whether the
// values can be used.
class Campos {
 public:
  explicit Campos(base::binario::Lector& l) : l_(l) {}

  void u32(std::uint32_t& v) { tomar(l_.u32(), v); }
  void u64(std::uint64_t& v) { tomar(l_.u64(), v); }
  void id(std::array<std::uint8_t, 32>& v) { tomar(l_.arreglo<32>(), v); }
  void texto(std::string& v) { tomar(l_.texto(), v); }
  void opcional(std::optional<std::array<std::uint8_t, 32>>& v) {
    bool presente = false;
    tomar(l_.opcion(), presente);
    // An absent flag leaves `v` as it was, so callers pass an empty optional.
    if (!presente || fallido_) return;
    std::array<std::uint8_t, 32> id_leido{};
    id(id_leido);
    if (!fallido_) v = id_leido;
  }

  template <class T>
  base::binario::Res<T> fin(T valor) {
    if (fallido_) return base::fallo(error_);
    return valor;
  }

 private:
  template <class R, class T>
  void tomar(R&& r, T& destino) {
    if (fallido_) return;
    if (!r) {
      fallido_ = true;
      error_ = r.error();
      return;
    }
    destino = std::move(*r);
  }

  base::binario::Lector& l_;
  bool fallido_ = false;
  // A starting value only: `fin` returns it solely after `tomar` has replaced it.
  base::binario::ErrorBinario error_ = base::binario::ErrorBinario::Truncado;
};

}  // namespace dorsk_review
