/*
 * Turns the host part of an address into its one serialized form, or nothing when it is not valid.
 * leer_host picks the path: brackets mean IPv6, an opaque host is only percent-encoded, and the
 * rest is decoded, checked and mapped to ASCII by a_ascii. Only that ASCII result is tested for
 * being an IPv4 address, so digits written as percent escapes are read as numbers too.
 */
#include "host.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/utf8.hpp"
#include "foreign_url/url.hpp"
#include "por_ciento.hpp"
#include "por_ciento.hpp"

namespace foreign_url {

namespace {

// "%" is not listed, because opaque hosts may carry percent escapes; domains refuse it in the next
// function.
bool prohibido_en_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding, so a "%" seen here was a broken or doubled escape: "%2541" decodes to
// "%41" and is refused.
bool prohibido_en_dominio(unsigned char c) { return prohibido_en_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// One number of an IPv4 address in decimal, octal ("0" first) or hex ("0x" first); values
// saturate above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> numero_ipv4(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  // A prefix with no digits after it counts as zero, so "0x" gives 0, while a lone "0" is too
  // short for a prefix and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = valor_hex(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // Clamping at 2^40 on each step keeps the next product within 64 bits, however many digits
    // follow.
    v = std::min<std::uint64_t>(v * base + static_cast<unsigned>(d), std::uint64_t{1} << 40);
  }
  return v;
}

// Empty pieces are kept, so "1..2" gives three parts and is later refused. There is at least one
// part even for empty text, which makes back() valid in leer_ipv4.
std::vector<std::string_view> partes_ipv4(std::string_view s) {
  std::vector<std::string_view> partes;
  for (std::size_t i = 0;;) {
    const auto j = s.find('.', i);
    partes.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return partes;
}

// Decides whether a host must be an IPv4 address, looking at the last label only and ignoring one
// final dot. All digits are enough even when they form no valid number: "a.09" answers true here
// and is then refused by leer_ipv4, not accepted as a name.
bool termina_en_numero(std::string_view s) {
  if (s.ends_with('.')) {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const auto punto = s.rfind('.');
  const std::string_view ultima = punto == std::string_view::npos ? s : s.substr(punto + 1);
  if (!ultima.empty() && ultima.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return numero_ipv4(ultima).has_value() && ultima.size() >= 2 && ultima[0] == '0' &&
         (ultima[1] == 'x' || ultima[1] == 'X');
}

std::optional<std::string> leer_ipv4(std::string_view s) {
  auto partes = partes_ipv4(s);
  // Forgives one final dot, as in "1.2.3.4.".
  if (partes.back().empty() && partes.size() > 1) partes.pop_back();
  if (partes.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numeros;
  for (std::string_view p : partes) {
    auto n = numero_ipv4(p);
    if (!n) return std::nullopt;
    numeros.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i)
    if (numeros[i] > 255) return std::nullopt;
  if (numeros.back() >= (std::uint64_t{1} << (8 * (5 - numeros.size())))) return std::nullopt;
  std::uint64_t ip = numeros.back();
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i) ip += numeros[i] << (8 * (3 - i));
  return std::to_string((ip >> 24) & 255) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

// Reads the text between the brackets into eight 16-bit pieces and writes them back in shortest
// form. i counts the pieces used so far, and compresion is the index just after the "::", or -1
// when there is none.
std::optional<std::string> leer_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> piezas{};
  int i = 0;
  int compresion = -1;
  std::size_t p = 0;
  // Reads past the end give NUL, which matches no test below, so looking ahead needs no bounds
  // check.
  auto c = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compresion = ++i;
  }
  while (p < s.size()) {
    if (i == 8) return std::nullopt;
    // The colon that ends a piece is consumed with it, so a colon found here is the second of a
    // "::", allowed only once.
    if (c(p) == ':') {
      if (compresion >= 0) return std::nullopt;
      ++p;
      compresion = ++i;
      continue;
    }
    unsigned valor = 0;
    int largo = 0;
    while (largo < 4 && valor_hex(c(p)) >= 0) {
      valor = valor * 16 + static_cast<unsigned>(valor_hex(c(p)));
      ++p;
      ++largo;
    }
    if (c(p) == '.') {
      if (largo == 0) return std::nullopt;
      // The digits just read as hex belong to the first decimal number of an embedded IPv4
      // address, so step back and read them again.
      p -= static_cast<std::size_t>(largo);
      // The embedded address fills two pieces, so at least two must be free.
      if (i > 6) return std::nullopt;
      int vistos = 0;
      while (p < s.size()) {
        // -1 means no digit yet, which tells a lone "0" (accepted) from a leading zero such as
        // "01" (refused).
        int ipv4 = -1;
        if (vistos > 0) {
          if (c(p) == '.' && vistos < 4) ++p;
          else return std::nullopt;
        }
        if (c(p) < '0' || c(p) > '9') return std::nullopt;
        while (c(p) >= '0' && c(p) <= '9') {
          const int d = c(p) - '0';
          if (ipv4 < 0) ipv4 = d;
          else if (ipv4 == 0) return std::nullopt;
          else ipv4 = ipv4 * 10 + d;
          if (ipv4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192.168 gives 192 * 256 + 168, which is c0a8.
        piezas[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(piezas[static_cast<std::size_t>(i)] * 256 + ipv4);
        ++vistos;
        if (vistos == 2 || vistos == 4) ++i;
      }
      if (vistos != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon at the end is refused; "1::" passes because its second colon is still
      // unread at this point.
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    piezas[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(valor);
    ++i;
  }
  if (compresion >= 0) {
    // The pieces read after "::" move to the end, leaving zeros in the gap. For "1::2", i is 3 and
    // compresion 2, so one piece moves, from index 2 to index 7.
    int cambios = i - compresion;
    i = 7;
    while (i != 0 && cambios > 0) {
      std::swap(piezas[static_cast<std::size_t>(i)], piezas[static_cast<std::size_t>(compresion + cambios - 1)]);
      --i;
      --cambios;
    }
  } else if (i != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces becomes "::".
  int mejor = -1, mejor_largo = 1;
  for (int k = 0; k < 8;) {
    int fin = k;
    while (fin < 8 && piezas[static_cast<std::size_t>(fin)] == 0) ++fin;
    if (fin - k > mejor_largo) {
      mejor = k;
      mejor_largo = fin - k;
    }
    k = fin == k ? k + 1 : fin;
  }
  std::string salida = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int k = 0; k < 8; ++k) {
    if (k == mejor) {
      // The piece before the run has already written its colon, so one more completes "::"; only a
      // run at the very start writes both.
      salida += k == 0 ? "::" : ":";
      k += mejor_largo - 1;
      continue;
    }
    std::uint16_t v = piezas[static_cast<std::size_t>(k)];
    char buf[4];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse. The body runs at least once, so
    // a zero piece is written "0".
    do {
      buf[n++] = kHex[v & 15];
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v);
    while (n) salida.push_back(buf[--n]);
    if (k != 7) salida.push_back(':');
  }
  salida.push_back(']');
  return salida;
}

// UTS #46 ToASCII, non-transitional. Plain ASCII without an "xn--" label is only lower-cased:
// that is all the mapping does to it. Other names go through libidn2, which also applies
// IDNA2008's validity rules to their labels, so a few names browsers take (a label of symbols
// such as "ñ_&", or one that ends up starting with "-") are refused here: never the other way.
std::optional<std::string> a_ascii(std::string dominio) {
  bool ascii = true, puny = false;
  for (std::size_t i = 0; i < dominio.size(); ++i) {
    if (static_cast<unsigned char>(dominio[i]) >= 0x80) ascii = false;
    if ((i == 0 || dominio[i - 1] == '.') && dominio.size() - i >= 4 && minuscula(dominio[i]) == 'x' &&
        minuscula(dominio[i + 1]) == 'n' && dominio[i + 2] == '-' && dominio[i + 3] == '-')
      puny = true;
  }
  if (ascii && !puny) {
    for (char& ch : dominio) ch = minuscula(ch);
    return dominio;
  }
  char* salida = nullptr;
  const int r = idn2_to_ascii_8z(dominio.c_str(), &salida, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Takes ownership at once, so the library's buffer is freed on every return below.
  std::unique_ptr<char, decltype(&idn2_free)> dueno(salida, &idn2_free);
  if (r != IDN2_OK || !salida || !*salida) return std::nullopt;
  std::string s = salida;
  for (char& ch : s) ch = minuscula(ch);
  return s;
}

}  // namespace

std::optional<std::string> leer_host(std::string_view entrada, bool opaco) {
  if (!entrada.empty() && entrada.front() == '[') {
    // The length check refuses a lone "[", for which the size minus two would wrap around.
    if (entrada.size() < 2 || entrada.back() != ']') return std::nullopt;
    return leer_ipv6(entrada.substr(1, entrada.size() - 2));
  }
  if (opaco) {
    // Opaque hosts are neither lower-cased nor read as IPv4, and an empty one is valid here,
    // unlike an empty domain.
    std::string salida;
    for (char c : entrada) {
      if (prohibido_en_host(static_cast<unsigned char>(c))) return std::nullopt;
      codificar(c, Conjunto::C0, salida);
    }
    return salida;
  }
  const bool llano = std::none_of(entrada.begin(), entrada.end(),
                                  [](char c) { return c == '%' || static_cast<unsigned char>(c) >= 0x80; });
  // Escapes may decode to any bytes, so the result is repaired to valid UTF-8 before the mapping
  // sees it.
  std::string dominio = llano ? std::string(entrada) : base::utf8_reparado(decodificar_por_ciento(entrada));
  // The mapping never removes a forbidden ASCII character, and libidn2 would stop at a NUL.
  for (char c : dominio)
    if (prohibido_en_dominio(static_cast<unsigned char>(c))) return std::nullopt;
  auto ascii = a_ascii(std::move(dominio));
  if (!ascii || ascii->empty()) return std::nullopt;
  // Checked a second time because the mapping can turn a wide form of a character into its ASCII
  // one.
  for (char c : *ascii)
    if (prohibido_en_dominio(static_cast<unsigned char>(c))) return std::nullopt;
  if (termina_en_numero(*ascii)) return leer_ipv4(*ascii);
  return ascii;
}

}  // namespace foreign_url
