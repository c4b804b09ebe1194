// The panel's users file: one TOML document of `[[user]]` tables (name, role, Argon2id hash
// of the password, and the instant before which the user's sessions are void), read whole,
// changed in memory and written back whole by an atomic replacement, with mode 0600.
// `user add`, the installer and the panel all go through these functions. Only `cambiar`
// locks (the file's folder, across processes); nothing keeps state, apart from the dummy
// hash that makes an unknown name cost as much to check as a wrong password.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace pelmo_panel::auth {

// Ordered by level: a handler allowing editors allows admins too.
enum class Rol : std::uint8_t { Autor = 0, Editor = 1, Admin = 2 };

// "author", "editor", "admin": the file's words, exactly.
std::string_view nombre(Rol rol);
std::optional<Rol> rol_de(std::string_view nombre);

struct Usuario {
  std::string name;  // compared byte for byte, never trimmed
  Rol role = Rol::Autor;
  std::string password;                         // PHC string
  std::optional<std::uint64_t> revoked_before;  // milliseconds since the epoch
  bool operator==(const Usuario&) const = default;
};

struct Usuarios {
  std::vector<Usuario> user;  // in file order; duplicates are not refused, lookups take the first

  // A missing file reads as no users; other failures are "{path}: {error}".
  static base::Resultado<Usuarios, std::string> leer(const std::filesystem::path& ruta);
  // The document as `escribir` writes it; fails on a text TOML cannot carry (not UTF-8).
  base::Resultado<std::string, std::string> texto() const;
  base::Resultado<void, std::string> escribir(const std::filesystem::path& ruta) const;

  // Adds the user, or gives the first one of that name the new role and password (keeping
  // its place and `revoked_before`). A refused password leaves the list unchanged.
  base::Resultado<void, std::string> poner(std::string_view name, Rol role, std::string_view password);
  // `poner` with a hash already made by `cifrar`, for callers that hash before they lock.
  void poner_cifrada(std::string_view name, Rol role, std::string hash);
  Usuario* de_mut(std::string_view name);
  // Removes every user of exactly that name; the others keep their order.
  void quitar(std::string_view name);
  // The sign-in check: the first user of that name when the password matches. An unknown
  // name is checked against `falso()` so that it takes as long as a wrong password.
  const Usuario* verificar(std::string_view name, std::string_view password) const;

  // One change of the file made whole: read, change in memory, write. An exclusive `flock`
  // on the file's folder is held from before the read until after the rename, so that two
  // processes sharing the file (two panels, a panel and `pelmo user add`) never lose each
  // other's change; no lock file is made. The folder lock waits for as long as another
  // change takes, and each change should be quick: hash passwords before calling.
  using Cambio = std::function<base::Resultado<void, std::string>(Usuarios&)>;
  struct FalloCambio {
    enum class Paso : std::uint8_t {
      Lectura,    // the file could not be read; nothing was changed
      Cambio,     // the change refused, with its own message; nothing was written
      Escritura,  // the folder could not be locked, or the write failed; the file is as it was
    };
    Paso paso;
    std::string mensaje;
  };
  static base::Resultado<void, FalloCambio> cambiar(const std::filesystem::path& ruta, const Cambio& cambio);
};

// Characters (Unicode scalar values) a password needs at least.
inline constexpr std::size_t kMinimoClave = 10;

// Whether the password has at least `kMinimoClave` characters.
bool clave_suficiente(std::string_view password);

// Argon2id (v=19, m=19456, t=2, p=1, 16-byte salt, 32-byte output) as a PHC string; a
// shorter password gives `pelmo-users-short-password` in the current locale.
base::Resultado<std::string, std::string> cifrar(std::string_view password);
// A hash of a random text, made on first use and kept for the life of the process.
const std::string& falso();
// 32 random bytes as 64 lowercase hex digits.
std::string aleatorio();
// The wall clock in milliseconds since the Unix epoch, 0 before it.
std::uint64_t ahora_ms();

}  // namespace pelmo_panel::auth
