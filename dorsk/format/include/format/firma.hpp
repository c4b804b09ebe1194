// The author seal of a signed record: one Ed25519 signature, or a threshold of co-signatures.
// Only the form lives here; what a seal signs, and its check, belong to the record.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/binario.hpp"

namespace format::firma {

using Clave = std::array<std::uint8_t, 32>;
using Firma = std::array<std::uint8_t, 64>;

struct CoFirma {
  Clave clave{};
  Firma firma{};

  friend bool operator==(const CoFirma&, const CoFirma&) = default;
};

struct Umbral {
  std::uint32_t umbral = 0;
  std::vector<CoFirma> cofirmas;

  friend bool operator==(const Umbral&, const Umbral&) = default;
};

// Variant 0 `Firma`: the signature raw; variant 1 `Umbral`: varint threshold, then the list.
using SelloAutor = std::variant<Firma, Umbral>;

void escribir(base::binario::Escritor& e, const SelloAutor& sello);
base::binario::Res<SelloAutor> leer_sello(base::binario::Lector& l);

}  // namespace format::firma
