// A commit: one state of the site folder (its root tree), the commits it follows, its author,
// message and time. Its id is BLAKE3-256 of its canonical encoding; the author signs that id,
// so a new seal never changes it. Version 1 is what this system writes; version 2 adds an
// optional intent to the encoding (and so to the id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/binario.hpp"
#include "base/bytes.hpp"
#include "dorsk_commit/intencion.hpp"
#include "format/cable.hpp"
#include "format/firma.hpp"

namespace dorsk_commit::commit {

using format::cable::Id;
using Clave = format::firma::Clave;

struct Commit {
  std::uint32_t version = 1;
  Clave autor{};
  std::vector<Id> padres;  // ascending, no duplicates; empty for the first commit
  Id arbol{};
  std::string mensaje;     // UTF-8
  std::uint64_t tiempo = 0;
  std::optional<intencion::IntencionEstructurada> intencion;  // encoded only in version 2

  // Version 1, no intent, parents sorted and deduplicated.
  static Commit nuevo(const Clave& autor, std::vector<Id> padres, const Id& arbol, std::string mensaje,
                      std::uint64_t tiempo);

  base::Bytes bytes_canonicos() const;
  Id id() const;

  void escribir(base::binario::Escritor& e) const;
  // Any version decodes; an intent is read only for version 2.
  static base::binario::Res<Commit> leer(base::binario::Lector& l);

  friend bool operator==(const Commit&, const Commit&) = default;
};

struct CommitFirmado {
  Commit commit;
  format::firma::SelloAutor sello;

  Id id() const { return commit.id(); }
  // The commit's encoding, then the seal's. Trailing bytes are ignored on reading.
  base::Bytes serializar() const;
  static base::binario::Res<CommitFirmado> deserializar(base::VistaBytes bytes);

  // Whether the seal vouches for the id: `Firma` is a signature of the 32-byte id under
  // `autor`; `Umbral` needs at least `umbral` (one or more) distinct co-signing keys whose
  // signatures of the id verify.
  bool verificar() const;

  friend bool operator==(const CommitFirmado&, const CommitFirmado&) = default;
};

}  // namespace dorsk_commit::commit
