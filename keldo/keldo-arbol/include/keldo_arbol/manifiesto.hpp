// Manifests and their signatures: the hash that names blobs and publications, the three
// records of a published tree (`Entrada`, `Manifiesto`, `Firmado`) with their compact
// encodings, and signing. Every byte of the encodings is fixed: both programs and every
// store on disk read them.
//
// A publication is named by the hash of its manifest's compact bytes, the bytes that were
// signed. Those bytes travel unchanged inside `Firmado`; readers decode their own
// `Manifiesto` from them and never re-encode one to stand for the signed bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/binario.hpp"
#include "base/bytes.hpp"
#include "keldo_core/modelo.hpp"
#include "sorva_core/identity.hpp"

namespace keldo_arbol::manifiesto {

using sorva_core::identity::ClavePublica;
using sorva_core::identity::Firma;
using sorva_core::identity::Semilla;
using ErrorLectura = ::base::binario::ErrorBinario;

// A BLAKE3-256 digest, ordered by its bytes.
struct Hash {
  std::array<std::uint8_t, 32> bytes{};

  static Hash de(::base::VistaBytes datos);
  // 64 hexadecimal digits of either case once surrounding (Unicode) whitespace is trimmed.
  static std::optional<Hash> desde_hex(std::string_view texto);
  std::string hex() const;  // 64 lowercase digits

  void escribir(::base::binario::Escritor& e) const { e.fijo(bytes); }
  static ::base::binario::Res<Hash> leer(::base::binario::Lector& l);

  friend bool operator==(const Hash&, const Hash&) = default;
  friend auto operator<=>(const Hash&, const Hash&) = default;
};

// The 64 digits; width and alignment are not applied.
std::ostream& operator<<(std::ostream& os, const Hash& h);

// One compressed form of a file, a blob of its own.
struct Variante {
  keldo_core::modelo::Codificacion codificacion = keldo_core::modelo::Codificacion::Zstd;
  Hash hash;
  std::uint64_t tamano = 0;

  friend bool operator==(const Variante&, const Variante&) = default;
};

// One file of a tree.
struct Entrada {
  Hash hash;
  std::uint64_t tamano = 0;
  std::string tipo;
  std::vector<Variante> variantes;  // in the order the packer made them

  void escribir(::base::binario::Escritor& e) const;
  static ::base::binario::Res<Entrada> leer(::base::binario::Lector& l);

  friend bool operator==(const Entrada&, const Entrada&) = default;
};

// A header that files whose path matches `patron` are served with.
struct ReglaCabecera {
  std::string patron;
  std::string nombre;
  std::string valor;

  friend bool operator==(const ReglaCabecera&, const ReglaCabecera&) = default;
};

// Paths compare as bytes (std::less<std::string> is byte order), a prefix first.
using Entradas = std::map<std::string, Entrada, std::less<>>;

struct Manifiesto {
  std::string arbol;
  Entradas entradas;  // "/" + the path inside the tree
  std::vector<std::string> inmutables;
  std::vector<ReglaCabecera> cabeceras;
  std::uint64_t tiempo = 0;  // seconds since the Unix epoch
  std::optional<Hash> base;  // the publication this one was built on; none for the first
  std::string nota;

  // The compact encoding: the bytes that are signed and whose hash names the publication.
  ::base::Bytes bytes() const;
  // Bytes after the note are ignored (they are still covered by a signature).
  static ::base::binario::Res<Manifiesto> deserialize(::base::VistaBytes datos);
  void escribir(::base::binario::Escritor& e) const;
  static ::base::binario::Res<Manifiesto> leer(::base::binario::Lector& l);

  // Every blob the manifest needs (entries and their variants), sorted, each once.
  std::vector<Hash> blobs() const;

  friend bool operator==(const Manifiesto&, const Manifiesto&) = default;
};

// A manifest as stored and sent: the signed bytes, the signer's key and the signature.
struct Firmado {
  ::base::Bytes manifiesto;
  ClavePublica clave{};
  Firma firma{};

  ::base::Bytes bytes() const;
  static ::base::binario::Res<Firmado> deserialize(::base::VistaBytes datos);
  void escribir(::base::binario::Escritor& e) const;
  static ::base::binario::Res<Firmado> leer(::base::binario::Lector& l);

  // The name of the publication: the hash of the signed bytes, not of this record.
  Hash hash() const { return Hash::de(manifiesto); }

  friend bool operator==(const Firmado&, const Firmado&) = default;
};

// A publication and the files of it a reader chose, each checked against its entry's hash.
struct Leido {
  Manifiesto manifiesto;
  std::vector<std::pair<std::string, ::base::Bytes>> archivos;  // in path order
};

// The signing message: the 15-byte domain prefix "keldo-arbol-v1\0", then `bytes`.
base::Bytes mensaje(::base::VistaBytes bytes);

ClavePublica clave_publica(const Semilla& semilla);
Firmado firmar(const Manifiesto& m, const Semilla& semilla);

}  // namespace keldo_arbol::manifiesto

template <>
struct std::hash<keldo_arbol::manifiesto::Hash> {
  std::size_t operator()(const keldo_arbol::manifiesto::Hash& h) const noexcept {
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | h.bytes[i];  // already uniform
    return v;
  }
};
