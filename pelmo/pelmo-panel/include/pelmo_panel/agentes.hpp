// Delegations to agents: `agents.toml` beside the users file, one `[[agent]]` table per
// record, each signed by the person who delegated so that its name, key, principal and time
// window cannot be changed by editing the file. Readers take no lock; the file is replaced
// whole by its writers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/respuesta.hpp"
#include "pelmo_panel/sesiones.hpp"

namespace pelmo_panel::agentes {

struct Agente {
  std::string name;
  std::string did;            // the agent's public key, 64 lowercase hex digits
  std::string principal;      // the user who delegated
  std::string principal_did;  // that user's public key, 64 lowercase hex digits
  std::uint64_t since_ms = 0;
  std::uint64_t until_ms = 0;  // exclusive
  std::string signature;       // Ed25519 over `mensaje()`, 128 hex digits
  bool revoked = false;

  // The seven lines the principal signs: "pelmo-delegacion:1", then the first six fields.
  std::string mensaje() const;
  // In force at `ahora` (milliseconds since the epoch): not revoked, within [since, until),
  // the signature verifies under `principal_did`, and the principal is still an admin of
  // `usuarios` (the first user of that name). The file does not tie `principal_did` to the
  // person, so a demoted or removed principal's delegations end with their rights.
  bool vigente(std::uint64_t ahora, const auth::Usuarios& usuarios) const;
};

// Exactly 2·N hex digits (either case) as N bytes; anything else gives nothing.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> de_hex(std::string_view texto) {
  if (texto.size() != 2 * N) return std::nullopt;
  auto digito = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const int alto = digito(texto[2 * i]), bajo = digito(texto[2 * i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(alto << 4 | bajo);
  }
  return bytes;
}

// The whole file: its records in file order.
struct Agentes {
  std::vector<Agente> agent;
};

// "agents.toml" in the folder of the users file.
std::filesystem::path ruta_de(const std::filesystem::path& usuarios);

// The file beside `usuarios` read strictly: a missing file or one without "agent" has no
// records; a file that cannot be read or parsed, or any malformed record, is an error
// ("{path}: {reason}"). Writers use it so that a damaged file is refused, never replaced by
// the one record they add.
base::Resultado<Agentes, std::string> leer(const std::filesystem::path& usuarios);

// The document as TOML: one [[agent]] table per record, its eight keys in declaration order.
std::string a_toml(const Agentes& agentes);

// Who signed with a key, as far as the panel can tell.
struct Firmante {
  struct Usuario {  // a person of the panel, by user name
    std::string nombre;
  };
  struct Vigente {  // an agent whose delegation holds now
    Agente agente;
  };
  struct Cortado {  // an agent revoked, expired, unsigned or whose principal lost the right
    Agente agente;
  };
  struct Desconocido {};
  std::variant<Usuario, Vigente, Cortado, Desconocido> caso;

  // Whether what this signer signs may be approved.
  bool aprobable() const { return caso.index() <= 1; }
};

}  // namespace pelmo_panel::agentes
