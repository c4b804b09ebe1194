// Proof-of-work challenges and the passes that solve them. A route's Challenge action answers a
// browser without a pass with a page whose script looks for a nonce that, hashed with SHA-256
// after the challenge, gives enough leading zero bits; the script then calls the redemption path,
// which checks the answer and sets the pass cookie. Nothing is stored: challenges and passes are
// self-describing lowercase hex texts carrying a keyed BLAKE3 tag under the process's `Llave`,
// bound to the client's network (its /24, or /48 for IPv6). So a challenge may be redeemed again
// until it expires, a pass serves its whole network, and a restart (a new key) voids them all.
//
//   challenge: expiry (16 hex) · bits (2) · pass lifetime (8) · tag "reto" (38)
//   pass:      expiry (16 hex) · tag "pase" (32)
//
// Every function is pure apart from `ahora` and `Llave()`, and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_core/red.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::desafio {

using Ip = keldo_core::red::Ip;

// 32 random bytes made once per process and kept across reloads, so a pass outlives a reload.
struct Llave {
  std::array<uint8_t, 32> bytes;
  Llave();  // a new random key
};

inline constexpr std::string_view kCanje = "/.well-known/keldo-pass";

// Wall-clock time in whole Unix seconds; 0 before the epoch.
uint64_t ahora();

// The bytes a challenge or pass is bound to: an IPv4 address's first 3 (an IPv4-mapped IPv6
// address counts as its IPv4 address), any other IPv6 address's first 6.
struct Red {
  std::array<uint8_t, 6> bytes{};
  uint8_t largo = 0;
  base::VistaBytes vista() const { return {bytes.data(), largo}; }
};
Red red(const Ip& ip);

// A challenge that expires 300 seconds from `ahora`; `ttl` is capped at 0xffffffff.
std::string emitir_reto(const Llave& llave, const Ip& ip, uint8_t bits, uint64_t ttl, uint64_t ahora);

// Why an answer was refused; the client is never told which.
enum class Rechazo { Malformado, Etiqueta, Vencido, PocoTrabajo };
std::string_view mensaje(Rechazo r);

// The pass lifetime, when `nonce` (1 to 20 decimal digits) solves `reto` for `ip`'s network and
// the challenge has not expired (its expiry second still counts).
base::Resultado<uint64_t, Rechazo> verificar(const Llave& llave, const Ip& ip, std::string_view reto,
                                             std::string_view nonce, uint64_t ahora);

std::string emitir_pase(const Llave& llave, const Ip& ip, uint64_t vida, uint64_t ahora);
bool pase_valido(const Llave& llave, const Ip& ip, std::string_view valor, uint64_t ahora);

// The first cookie named exactly `nombre` among the readable Cookie header values, in order.
std::optional<std::string_view> cookie(const servir::Cabeceras& cabeceras, std::string_view nombre);
// "__Host-keldo-pass" for secure requests, "keldo-pass" otherwise.
std::string_view nombre_cookie(bool seguro);

// `destino` when it is a local path ("/" then not "/" or "\"), free of control characters;
// "/" otherwise.
std::string_view volver_seguro(std::string_view destino);

// The catalog locale for the first language of an Accept-Language value; English without one.
std::string idioma(std::optional<std::string_view> accept_language);

// The challenge page in `locale`: it solves `reto` and comes back to `volver`.
std::string pagina(std::string_view reto, uint8_t bits, std::string_view locale, std::string_view volver);

// The answer to a request under the redemption path; `resto` is its target after that path.
// 400 without "reto" or "nonce", 403 on a refused answer, else 303 to "back" with the pass.
servir::Respuesta canjear(const Llave& llave, const Ip& ip, std::string_view resto, bool seguro, uint64_t ahora);

// Leading zero bits of a SHA-256 digest, counted from the first byte's high bit.
unsigned ceros(const std::array<uint8_t, 32>& digest);

}  // namespace keldo_red::desafio
