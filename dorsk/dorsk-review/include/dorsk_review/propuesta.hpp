// A proposal: a change to the site's source, offered as a history commit, awaiting review.
// Proposals arrive from outside, so their stores check `verificar` like every other record.
// A title that takes up an issue begins "[" + a leading part of the id in lowercase
// hex + "]". The store keeps each signed proposal with its state.
#pragma once

#include <string>
#include <variant>

#include "dorsk_review/firmado.hpp"

namespace dorsk_review::propuesta {

// Layout: "dorsk-propuesta\0", version, autor, commit, frase, titulo, tiempo.
struct ContenidoPropuesta {
  static constexpr bool kConId = true;

  std::uint32_t version = 1;
  Clave autor{};
  Id commit{};
  std::string frase;   // one-line summary shown under the title
  std::string titulo;
  std::uint64_t tiempo = 0;

  base::Bytes bytes_canonicos() const;
  void escribir(base::binario::Escritor& e) const;
  static base::binario::Res<ContenidoPropuesta> leer(base::binario::Lector& l);

  friend bool operator==(const ContenidoPropuesta&, const ContenidoPropuesta&) = default;
};

using PropuestaFirmada = Firmado<ContenidoPropuesta>;

struct Pendiente {
  friend bool operator==(const Pendiente&, const Pendiente&) = default;
};
struct Aprobada {
  Id commit{};  // the commit taken into the history
  friend bool operator==(const Aprobada&, const Aprobada&) = default;
};
struct Cerrada {
  friend bool operator==(const Cerrada&, const Cerrada&) = default;
};

// Variants 0, 1 (then the commit raw), 2; anything else does not decode.
using EstadoPropuesta = std::variant<Pendiente, Aprobada, Cerrada>;

void escribir(base::binario::Escritor& e, const EstadoPropuesta& estado);
base::binario::Res<EstadoPropuesta> leer_estado(base::binario::Lector& l);

}  // namespace dorsk_review::propuesta
