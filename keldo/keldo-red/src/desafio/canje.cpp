// What the request handler asks per request: the pass cookie, and the redemption answer.
#include <string>

#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "hex.hpp"
#include "keldo_red/desafio.hpp"
#include "keldo_red/servir.hpp"

namespace keldo_red::desafio {
namespace {

// Form decoding: "+" is a space, "%" and two hex digits a byte, any other "%" itself.
std::string decodificar(std::string_view t) {
  std::string s;
  s.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '+') {
      s += ' ';
    } else if (t[i] == '%' && i + 2 < t.size() && valor_hex(t[i + 1]) >= 0 && valor_hex(t[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. A sequence cut off at the end, such as "%2", fails
      // the bound above and is copied as it stands.
      s += static_cast<char>(valor_hex(t[i + 1]) * 16 + valor_hex(t[i + 2]));
      i += 2;
    } else {
      s += t[i];
    }
  }
  return s;
}

// The views point into the query given to `parametros`, so they must not outlive it, and their
// values are still encoded. An absent name stays empty, whereas "nonce=" yields a present value of
// length zero.
struct Parametros {
  std::optional<std::string_view> reto, nonce, back;
};

// The first "reto", "nonce" and "back" of the query; pieces without "=" do not count.
Parametros parametros(std::string_view consulta) {
  Parametros p;
  while (true) {
    const size_t amp = consulta.find('&');
    const std::string_view pieza = consulta.substr(0, amp);
    if (const size_t igual = pieza.find('='); igual != std::string_view::npos) {
      const std::string_view nombre = pieza.substr(0, igual), valor = pieza.substr(igual + 1);
      if (nombre == "reto" && !p.reto) p.reto = valor;
      if (nombre == "nonce" && !p.nonce) p.nonce = valor;
      if (nombre == "back" && !p.back) p.back = valor;
    }
    // The return must come before the cut: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (amp == std::string_view::npos) return p;
    consulta.remove_prefix(amp + 1);
  }
}

}  // namespace

// The first match wins, through repeated Cookie fields in order. The field's name is matched
// without case, the cookie's name exactly. The view returned points into `cabeceras`.
std::optional<std::string_view> cookie(const servir::Cabeceras& cabeceras, std::string_view nombre) {
  for (const auto& [n, valor] : cabeceras.pares()) {
    if (!servir::igual_sin_caso(n, "cookie") || !servir::legible(valor)) continue;
    std::string_view resto = valor;
    while (true) {
      const size_t pc = resto.find(';');
      const std::string_view pieza = base::recortar_espacios(resto.substr(0, pc));
      // Split at the first "=", so "a=b=c" is the cookie "a" with the value "b=c".
      if (const size_t igual = pieza.find('='); igual != std::string_view::npos && pieza.substr(0, igual) == nombre)
        return pieza.substr(igual + 1);
      if (pc == std::string_view::npos) break;
      resto.remove_prefix(pc + 1);
    }
  }
  return std::nullopt;
}

// Browsers accept the "__Host-" prefix only on a cookie with Secure, Path=/ and no Domain, so
// `canjear` must keep those attributes in step with this name.
std::string_view nombre_cookie(bool seguro) { return seguro ? "__Host-keldo-pass" : "keldo-pass"; }

// Keeps a redirect on this host: "//host" would name another one, and browsers read a backslash
// there as a slash. Anything refused becomes "/", and otherwise the view given is returned.
std::string_view volver_seguro(std::string_view destino) {
  if (destino.empty() || destino[0] != '/') return "/";
  if (destino.size() > 1 && (destino[1] == '/' || destino[1] == '\\')) return "/";
  for (size_t i = 0; i < destino.size();) {
    const auto c = static_cast<unsigned char>(destino[i]);
    if (c < 0x20 || c == 0x7f) return "/";
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; bytes that are not UTF-8 are not characters.
    if (c == 0xc2 && i + 1 < destino.size() && static_cast<unsigned char>(destino[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(destino[i + 1]) >= 0x80)
      return "/";
    const size_t largo = base::largo_utf8(destino.substr(i));
    i += largo == 0 ? 1 : largo;
  }
  return destino;
}

// A missing field answers 400 and any refusal by `verificar` 403, without its reason. `reto` and
// `nonce` go in undecoded, since hex digits and decimals need no escaping.
servir::Respuesta canjear(const Llave& llave, const Ip& ip, std::string_view resto, bool seguro, uint64_t ahora) {
  const Parametros p = parametros(resto.starts_with('?') ? resto.substr(1) : std::string_view());
  if (!p.reto || !p.nonce) return servir::simple(400);
  const auto vida = verificar(llave, ip, *p.reto, *p.nonce, ahora);
  if (!vida) return servir::simple(403);
  // Decoding comes before the check in `volver_seguro`: "/%2Fhost" looks harmless until it turns
  // into "//host", which then falls back to "/".
  const std::string back = p.back ? base::utf8_reparado(decodificar(*p.back)) : std::string("/");
  std::string galleta = std::string(nombre_cookie(seguro)) + "=" + emitir_pase(llave, ip, *vida, ahora) +
                        "; Max-Age=" + std::to_string(*vida) + "; Path=/; HttpOnly; SameSite=Lax";
  if (seguro) galleta += "; Secure";
  servir::Respuesta r = servir::simple(303);
  r.cabeceras.anadir("Location", std::string(volver_seguro(back)));
  r.cabeceras.anadir("Cache-Control", "no-store");
  r.cabeceras.anadir("Set-Cookie", std::move(galleta));
  return r;
}

}  // namespace keldo_red::desafio
