/*
 * Turns a request's cookies into the e-mail of a signed-in reader, in two steps that the caller
 * joins. ficha_de_cookies picks the token out of the header text; email_de_sesion hashes a token
 * to find the session record, follows its e-mail to the account record, and accepts only if both
 * times are current and both gen values agree. Nothing is kept between calls: the store is reached
 * through the caller's lookup.
 */
#include "keldo_funcion_accounts/accounts.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/codificacion.hpp"
#include "keldo_funcion_accounts/sha256.hpp"

namespace keldo_funcion_accounts {

namespace {

using nlohmann::json;

std::string_view sin_blancos_ascii(std::string_view s) {
  constexpr std::string_view kBlancos = " \t\r\n\f\v";
  const auto i = s.find_first_not_of(kBlancos);
  // An all-blank text has to leave here, since the length below needs a last non-blank character.
  if (i == std::string_view::npos) return {};
  return s.substr(i, s.find_last_not_of(kBlancos) - i + 1);
}

bool hex_ascii(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A stored JSON object, or none when missing, empty or not JSON.
std::optional<json> objeto(const Buscar& buscar, std::string_view clave) {
  const auto v = buscar(clave);
  if (!v || v->empty()) return std::nullopt;
  // false turns parse exceptions off, so bad text comes back as a discarded value. Any valid JSON
  // passes, not just objects, so entero and gen_de check the kind themselves.
  json j = json::parse(*v, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// An integer that fits signed 64 bits; fractions (1.7e12 too) are not one.
std::optional<std::int64_t> entero(const json& o, std::string_view nombre) {
  if (!o.is_object()) return std::nullopt;
  const auto it = o.find(nombre);
  if (it == o.end()) return std::nullopt;
  // The library reads a non-negative integer as unsigned, so this branch takes negatives and the
  // next one compares with the signed maximum before casting.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

// JSON values equal as values of their own kind: 1 and 1.0 differ (integer and fraction).
bool mismo_valor(const json& a, const json& b) {
  // The library's == converts between number kinds and would call 1 and 1.0 equal, so kinds are
  // compared first, at each level of nesting.
  const bool ea = a.is_number_integer(), eb = b.is_number_integer();
  if (ea || eb) {
    if (ea != eb) return false;
    if (a.is_number_unsigned() != b.is_number_unsigned())
      return false;  // one negative, the other not (a non-negative integer always reads unsigned)
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!mismo_valor(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes and unique keys, finding each of a's keys in b proves that the key sets
    // match.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto otro = b.find(it.key());
      if (otro == b.end() || !mismo_valor(*it, *otro)) return false;
    }
    return true;
  }
  return a == b;
}

// A missing gen reads as null, so it equals a stored null.
json gen_de(const json& o) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find("gen");
  return it == o.end() ? json(nullptr) : *it;
}

bool vigente(std::int64_t desde, std::int64_t vida, std::int64_t ahora) {
  // Summed in 128 bits because desde may be near the 64-bit maximum. The comparison is strict: at
  // exactly desde + vida the session is over.
  return static_cast<__int128>(ahora) < static_cast<__int128>(desde) + vida;
}

}  // namespace

std::string hex(base::VistaBytes bytes) { return base::hex(bytes); }

std::optional<std::string> ficha_de_cookies(std::string_view cookies) {
  while (true) {
    const auto fin = cookies.find(';');
    const std::string_view pieza = sin_blancos_ascii(cookies.substr(0, fin));
    if (const auto igual = pieza.find('='); igual != std::string_view::npos && pieza.substr(0, igual) == kCookieLector) {
      const std::string_view valor = pieza.substr(igual + 1);
      if (valor.size() != 64) return std::nullopt;
      for (const char c : valor)
        if (!hex_ascii(c)) return std::nullopt;
      return std::string(valor);
    }
    // Without this exit, fin + 1 would wrap to 0 at the last piece and the loop would never end.
    if (fin == std::string_view::npos) return std::nullopt;
    cookies.remove_prefix(fin + 1);
  }
}

std::optional<std::string> email_de_sesion(const Buscar& buscar, std::string_view token, std::int64_t ahora_ms) {
  const auto sesion = objeto(buscar, "sesion/" + hex(sha256::sha256(base::vista(token))));
  if (!sesion || !sesion->is_object()) return std::nullopt;
  const auto email = sesion->find("email");
  if (email == sesion->end() || !email->is_string()) return std::nullopt;
  const auto cuenta = objeto(buscar, "cuenta/" + email->get<std::string>());
  if (!cuenta) return std::nullopt;
  const auto creada = entero(*sesion, "creada");
  if (!creada || !vigente(*creada, kVidaDesdeCreada, ahora_ms)) return std::nullopt;
  const auto visto = entero(*sesion, "visto");
  if (!visto || !vigente(*visto, kVidaDesdeVisto, ahora_ms)) return std::nullopt;
  if (!mismo_valor(gen_de(*sesion), gen_de(*cuenta))) return std::nullopt;
  return email->get<std::string>();
}

}  // namespace keldo_funcion_accounts
