// An issue: a work request an editor files in the panel's work queue. Its store keeps each
// signed issue with its state, the record's encoding followed by the state's.
#pragma once

#include <string>

#include "dorsk_review/firmado.hpp"

namespace dorsk_review::issue {

// Layout: "dorsk-issue\0", version, autor, texto, tiempo (60 bytes plus the text).
struct ContenidoIssue {
  static constexpr bool kConId = true;

  std::uint32_t version = 1;
  Clave autor{};
  std::string texto;
  std::uint64_t tiempo = 0;

  base::Bytes bytes_canonicos() const;
  void escribir(base::binario::Escritor& e) const;
  static base::binario::Res<ContenidoIssue> leer(base::binario::Lector& l);

  friend bool operator==(const ContenidoIssue&, const ContenidoIssue&) = default;
};

using IssueFirmado = Firmado<ContenidoIssue>;

// Varint 0 or 1; anything else does not decode.
enum class EstadoIssue { Abierto = 0, Cerrado = 1 };

void escribir(base::binario::Escritor& e, EstadoIssue estado);
base::binario::Res<EstadoIssue> leer_estado(base::binario::Lector& l);

}  // namespace dorsk_review::issue
