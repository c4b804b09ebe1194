// The structured intent a version-2 commit may carry. Its meaning is not ours: this system never
// makes one, it only reads an intent and writes it back unchanged, fields in this order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/binario.hpp"

namespace dorsk_commit::intencion {

struct IntencionEstructurada {
  std::string texto;
  std::optional<std::string> texto_opcional;
  bool bandera = false;
  std::string otro_texto;
  std::vector<std::string> textos;

  void escribir(base::binario::Escritor& e) const;
  static base::binario::Res<IntencionEstructurada> leer(base::binario::Lector& l);

  friend bool operator==(const IntencionEstructurada&, const IntencionEstructurada&) = default;
};

}  // namespace dorsk_commit::intencion
