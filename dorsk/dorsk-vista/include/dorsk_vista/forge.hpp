// The proposals page's list: every stored proposal whose signature verifies (only the open ones
// unless `todas`), with the local name of the key that signed it, open first, then accepted,
// then closed, each group by title bytes, then by id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorsk_review/propuesta.hpp"
#include "dorsk_vista/base.hpp"

namespace dorsk_vista::forge {

struct PropuestaRow {
  base::Id id{};
  std::string titulo;
  std::string rama;  // the proposal's first text (`frase` of its record)
  dorsk_review::Clave autor{};
  std::optional<std::string> autor_nombre;
  base::Id commit{};
  dorsk_review::propuesta::EstadoPropuesta estado;
};

// Opens "repo" inside the history directory `dir`, reads, and closes it again.
base::Res<std::vector<PropuestaRow>> propuestas(const std::filesystem::path& dir, bool todas);

}  // namespace dorsk_vista::forge
