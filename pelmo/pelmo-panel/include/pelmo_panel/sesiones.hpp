// Signed-in sessions, in memory only. The table keys each session by the BLAKE3 digest of its
// token (`h`), so the token itself lives only in the browser's cookie and the request at hand.
// A session ends when idle longer than `ociosa`, older than `absoluta` (both seen when its
// token is next presented, or by `purgar`), or when closed. Every operation holds the table's mutex for its
// own lookup or change only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/hash_clave.hpp"
#include "pelmo_panel/tope.hpp"

namespace pelmo_panel::auth {

struct Sesion {
  std::string usuario;
  Rol rol = Rol::Autor;
  std::string csrf;  // 64 lowercase hex digits, fixed for the session's life
  std::chrono::steady_clock::time_point creada;
  std::chrono::steady_clock::time_point ultima;
  std::uint64_t creada_ms = 0;  // wall clock, compared with `revoked_before`
};

// BLAKE3-256 of the text's bytes, 64 lowercase hex digits.
std::string h(std::string_view texto);

// Equal texts, compared in a time that does not depend on where they differ.
bool iguales(std::string_view a, std::string_view b);

class Sesiones {
 public:
  Sesiones(std::chrono::steady_clock::duration ociosa, std::chrono::steady_clock::duration absoluta,
           Reloj reloj = [] { return std::chrono::steady_clock::now(); },
           std::function<std::uint64_t()> pared = ahora_ms);

  // The new token and a copy of the new session.
  std::pair<std::string, Sesion> abrir(const Usuario& usuario);
  // A copy of the live session, its `ultima` moved to now; an expired one is removed.
  std::optional<Sesion> ver(std::string_view token);
  void cerrar(std::string_view token);
  void cerrar_de(std::string_view usuario);
  std::size_t cuantas_de(std::string_view usuario) const;
  // Removes every expired session.
  void purgar();
  // Told, outside the table's lock, of every session that ends: closed, closed with its
  // user's, or found expired. Set once, before any session opens.
  void al_terminar(std::function<void(const Sesion&)> aviso) { al_terminar_ = std::move(aviso); }

 private:
  const std::chrono::steady_clock::duration ociosa_, absoluta_;
  Reloj reloj_;
  std::function<std::uint64_t()> pared_;
  bool vencio(const Sesion& s, std::chrono::steady_clock::time_point ahora) const;
  void quitar_si(const std::function<bool(const Sesion&)>& sale);
  void terminadas(std::vector<Sesion> fin) const;

  std::function<void(const Sesion&)> al_terminar_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Sesion, HashClave, std::equal_to<>> tabla_;
};

}  // namespace pelmo_panel::auth
