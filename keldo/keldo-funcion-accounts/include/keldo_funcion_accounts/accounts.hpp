// The reader-account checks of the site's accounts module, for programs that read its store
// rather than run it: which session token a request's cookies carry, and whose e-mail a token
// signs in now. The store holds, as UTF-8 JSON objects,
//   "sesion/{hex(sha256(token))}" → {"email", "creada", "visto", "gen"} (times in ms since epoch)
//   "cuenta/{email}"              → {"gen"}
// A session lives 90 days from "creada" and 30 days from "visto", and only while its "gen"
// equals its account's (raising an account's "gen" ends all of its sessions). Pure functions:
// every failure is "no reader", never an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace keldo_funcion_accounts {

inline constexpr std::string_view kCookieLector = "__Host-lector";
inline constexpr std::int64_t kVidaDesdeCreada = 7'776'000'000;  // 90 days, ms
inline constexpr std::int64_t kVidaDesdeVisto = 2'592'000'000;   // 30 days, ms

// Lowercase hexadecimal, two digits per byte.
std::string hex(base::VistaBytes bytes);

// The reader's session token from a Cookie header's text (several headers joined by "; "):
// the first cookie named exactly "__Host-lector" decides, and its value must be 64 ASCII hex
// digits of either case; a malformed first one hides any later one.
std::optional<std::string> ficha_de_cookies(std::string_view cookies);

// The stored value under a key, or none.
using Buscar = std::function<std::optional<std::string>(std::string_view clave)>;

// The e-mail of the session `token` signs in at `ahora_ms`, or none. The token is hashed as
// received (letter case included).
std::optional<std::string> email_de_sesion(const Buscar& buscar, std::string_view token, std::int64_t ahora_ms);

}  // namespace keldo_funcion_accounts
