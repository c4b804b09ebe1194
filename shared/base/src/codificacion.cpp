/*
 * Converts bytes to and from hex, padded Base64 and unpadded URL-safe Base64. Both Base64 encoders
 * share codificar64; both decoders deal with '=' first and then pass bare digits to decodificar64.
 * Decoding is strict about length, alphabet, padding and leftover bits, so a given byte string has
 * just one accepted Base64 spelling in each alphabet, while hex takes either letter case.
 */
#include "base/codificacion.hpp"

#include <array>

namespace base {

std::string_view mensaje(ErrorCodificacion e) {
  switch (e) {
    case ErrorCodificacion::CaracterInvalido: return "carácter inválido";
    case ErrorCodificacion::LongitudInvalida: return "longitud inválida";
    case ErrorCodificacion::RellenoInvalido: return "relleno inválido";
    case ErrorCodificacion::BitsSobrantes: return "bits sobrantes distintos de cero";
  }
  return "codificación inválida";
}

namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Tabla = std::array<std::int8_t, 256>;

// Maps every possible byte to its digit value, or to -1 outside the alphabet, so decoding needs no
// range checks.
constexpr Tabla inversa(std::string_view alfabeto) {
  Tabla t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alfabeto.size(); ++i) t[static_cast<unsigned char>(alfabeto[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Tabla kInversa64 = inversa(kBase64);
constexpr Tabla kInversa64Url = inversa(kBase64Url);

std::string codificar64(VistaBytes b, std::string_view alfabeto, bool relleno) {
  std::string s;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  s.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    s += alfabeto[(v >> 18) & 63];
    s += alfabeto[(v >> 12) & 63];
    s += alfabeto[(v >> 6) & 63];
    s += alfabeto[v & 63];
  }
  std::size_t resto = b.size() - i;
  if (resto > 0) {
    // One leftover byte gives two digits and two give three, with the missing low bits zero: the
    // byte 0x4D becomes "TQ", then "==" if padding is wanted.
    std::uint32_t v = b[i] << 16;
    if (resto == 2) v |= b[i + 1] << 8;
    s += alfabeto[(v >> 18) & 63];
    s += alfabeto[(v >> 12) & 63];
    if (resto == 2) s += alfabeto[(v >> 6) & 63];
    if (relleno) s.append(3 - resto, '=');
  }
  return s;
}

// `texto` holds digits only; its length mod 4 is 0, 2 or 3.
Resultado<Bytes, ErrorCodificacion> decodificar64(std::string_view texto, const Tabla& tabla) {
  // A lone last digit carries six bits, too few for a byte.
  if (texto.size() % 4 == 1) return fallo(ErrorCodificacion::LongitudInvalida);
  Bytes out;
  out.reserve(texto.size() / 4 * 3 + 2);
  std::uint32_t acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    int v = tabla[static_cast<unsigned char>(c)];
    if (v < 0) return fallo(ErrorCodificacion::CaracterInvalido);
    acumulado = (acumulado << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acumulado >> bits));
      // Drops the bits already written, so the accumulator stays small and ends up holding just
      // the unused tail.
      acumulado &= (1u << bits) - 1;
    }
  }
  // "TQ" leaves four zero bits and passes; "TR" would give the same byte but leaves 0001, so it is
  // refused.
  if (acumulado != 0) return fallo(ErrorCodificacion::BitsSobrantes);
  return out;
}

}  // namespace

std::string hex(VistaBytes bytes) {
  std::string s(bytes.size() * 2, '\0');
  char* o = s.data();
  for (std::uint8_t b : bytes) {
    *o++ = kHex[b >> 4];
    *o++ = kHex[b & 15];
  }
  return s;
}

Resultado<Bytes, ErrorCodificacion> desde_hex(std::string_view texto) {
  if (texto.size() % 2 != 0) return fallo(ErrorCodificacion::LongitudInvalida);
  Bytes out(texto.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int alto = valor_hex(texto[2 * i]), bajo = valor_hex(texto[2 * i + 1]);
    if (alto < 0 || bajo < 0) return fallo(ErrorCodificacion::CaracterInvalido);
    out[i] = static_cast<std::uint8_t>(alto << 4 | bajo);
  }
  return out;
}

std::string base64(VistaBytes bytes) { return codificar64(bytes, kBase64, true); }

Resultado<Bytes, ErrorCodificacion> desde_base64(std::string_view texto) {
  // The length is checked with its padding included. At most two '=' are then stripped, so a third
  // one, or one in the middle, stays in the digits and is reported as RellenoInvalido.
  if (texto.size() % 4 != 0) return fallo(ErrorCodificacion::LongitudInvalida);
  std::size_t relleno = 0;
  while (relleno < 2 && relleno < texto.size() && texto[texto.size() - 1 - relleno] == '=') ++relleno;
  std::string_view digitos = texto.substr(0, texto.size() - relleno);
  if (digitos.find('=') != std::string_view::npos) return fallo(ErrorCodificacion::RellenoInvalido);
  return decodificar64(digitos, kInversa64);
}

std::string base64url(VistaBytes bytes) { return codificar64(bytes, kBase64Url, false); }

Resultado<Bytes, ErrorCodificacion> desde_base64url(std::string_view texto) {
  // Checked first so that padding gets its own error instead of a length or character one.
  if (texto.find('=') != std::string_view::npos) return fallo(ErrorCodificacion::RellenoInvalido);
  return decodificar64(texto, kInversa64Url);
}

}  // namespace base
