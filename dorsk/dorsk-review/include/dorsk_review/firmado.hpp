// A signed review record: a content and the 64-byte Ed25519 signature of its canonical layout
// by the content's `autor`. The layout (what is signed, and hashed into the id of issues,
// proposals and comments) is a zero-terminated tag naming the kind, a 32-bit little-endian
// version, the fields raw or as 32-bit little-endian length and bytes, and the 64-bit time last.
// The storage encoding is the compact binary serialization of the same fields, then the
// signature raw; it has no tag and its decoding checks no version.
//
// A content type `C` gives `autor`, `bytes_canonicos()`, `escribir(Escritor&)`,
// `leer(Lector&)`, and `kConId`: whether its records are named by their layout's digest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/binario.hpp"
#include "base/bytes.hpp"
#include "dorsk_core/identity.hpp"
#include "format/cable.hpp"

namespace dorsk_review {

using format::cable::Id;
using Clave = std::array<std::uint8_t, 32>;
using Firma = std::array<std::uint8_t, 64>;

// Receives the canonical layout, returns its signature (the panel signs with the user's key).
using Firmador = std::function<Firma(base::VistaBytes)>;

template <class C>
struct Firmado {
  C contenido;
  Firma firma{};

  static Firmado sellar(C contenido, const Firmador& firmar) {
    Firma f = firmar(contenido.bytes_canonicos());
    return Firmado{std::move(contenido), f};
  }

  // Whether `firma` signs the canonical layout under the record's own `autor`.
  bool verificar() const {
    return dorsk_core::identity::Did::verify(contenido.autor, contenido.bytes_canonicos(), firma);
  }

  // The digest of the canonical layout; the signature does not enter it.
  Id id() const
    requires C::kConId
  {
    return format::cable::hash(contenido.bytes_canonicos());
  }

  void escribir(base::binario::Escritor& e) const {
    contenido.escribir(e);
    e.fijo(firma);
  }
  static base::binario::Res<Firmado> leer(base::binario::Lector& l) {
    auto c = C::leer(l);
    if (!c) return base::fallo(c.error());
    auto f = l.template arreglo<64>();
    if (!f) return base::fallo(f.error());
    return Firmado{std::move(*c), *f};
  }

  base::Bytes serializar() const {
    base::binario::Escritor e;
    escribir(e);
    return std::move(e).datos();
  }
  // Bytes after a complete record are ignored.
  static base::binario::Res<Firmado> deserializar(base::VistaBytes bytes) {
    base::binario::Lector l(bytes);
    return leer(l);
  }

  friend bool operator==(const Firmado&, const Firmado&) = default;
};

}  // namespace dorsk_review
