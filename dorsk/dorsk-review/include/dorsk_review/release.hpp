// A release: the mark the panel records after each publish, tying it to a history commit.
// Releases have no id of their own; their store keys them.
#pragma once

#include <string>

#include "dorsk_review/firmado.hpp"

namespace dorsk_review::release {

// Layout: "dorsk-release\0", version, autor, commit, nombre, nota, tiempo.
struct ContenidoRelease {
  static constexpr bool kConId = false;

  std::uint32_t version = 1;
  Clave autor{};
  Id commit{};
  std::string nombre;  // the panel writes "publicado-" and the time
  std::string nota;
  std::uint64_t tiempo = 0;

  base::Bytes bytes_canonicos() const;
  void escribir(base::binario::Escritor& e) const;
  static base::binario::Res<ContenidoRelease> leer(base::binario::Lector& l);

  friend bool operator==(const ContenidoRelease&, const ContenidoRelease&) = default;
};

using ReleaseFirmado = Firmado<ContenidoRelease>;

}  // namespace dorsk_review::release
