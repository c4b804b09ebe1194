// The save request of a mirror page (POST /_/edit): which page, the digest the editor loaded,
// and the changes to replay. Read strictly: a member twice, a member of the wrong type or no
// `page` makes the body unreadable, so the check and the write can never read it differently.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "pelmo_espejo/cambios.hpp"

namespace pelmo_panel::guardar_espejo {

struct Pedido2 {
  std::string page;
  std::string digest;  // empty when absent
  std::vector<pelmo_espejo::dom::Cambio> changes;

  // An object with `page`, `digest`, `changes` (other members ignored) or an array of those
  // three in that order (further elements ignored). The error tells why, for the log; the
  // panel answers every one with "json".
  static base::Resultado<Pedido2, std::string> leer(std::string_view cuerpo);
};

// The editing layer's 56 texts in a language, {key: text}; counted ones hold "{n}" where the
// script puts the number.
nlohmann::json textos(std::string_view idioma);

}  // namespace pelmo_panel::guardar_espejo
