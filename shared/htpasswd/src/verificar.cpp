/*
 * Decides whether a password fits a stored hash by handing both to the verifier of the hash's
 * scheme. Whitespace around the stored text is cut first, then the table of prefixes picks one
 * verifier, whose answer is final. The password goes through unchanged.
 */
#include "htpasswd/verificar.hpp"

#include <array>

#include "esquemas.hpp"

namespace htpasswd {
namespace {

// The characters with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kEspacios = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

// Passes repeat until one removes nothing, because cutting one space can expose another already
// tried. With " \t$6$" the first pass misses the tab and cuts the space, the second cuts the tab,
// and the third ends the loop.
std::string_view recortar(std::string_view texto) {
  for (bool quitado = true; quitado;) {
    quitado = false;
    for (std::string_view e : kEspacios) {
      if (texto.starts_with(e)) texto.remove_prefix(e.size()), quitado = true;
      if (texto.ends_with(e)) texto.remove_suffix(e.size()), quitado = true;
    }
  }
  return texto;
}

struct Esquema {
  std::string_view prefijo;
  bool (*verificar)(std::string_view hash, std::string_view password);
};

// Tried in order; "$2x$" is left out on purpose: it marks hashes of a broken bcrypt.
constexpr Esquema kEsquemas[] = {
    {"$apr1$", verificar_apr1},   {"$6$", verificar_sha512},  {"$2a$", verificar_bcrypt},
    {"$2b$", verificar_bcrypt},   {"$2y$", verificar_bcrypt}, {"$argon2", verificar_argon2},
};

}  // namespace

bool verificar(std::string_view hash, std::string_view password) {
  const std::string_view h = recortar(hash);
  for (const Esquema& e : kEsquemas) {
    if (h.starts_with(e.prefijo)) return e.verificar(h, password);
  }
  return false;
}

}  // namespace htpasswd
