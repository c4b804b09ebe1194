#include "keldo_red/mensaje.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace keldo_red::servir {
namespace {
constexpr uint64_t kUnos = 0x0101010101010101, kAltos = 0x8080808080808080;

// Eight bytes with each of 'A' to 'Z' lowered: a byte's high bit marks it from 'A' on, then
// from past 'Z' on, in sums that cannot carry into the next byte.
uint64_t bajada(uint64_t w) {
  const uint64_t siete = w & ~kAltos;
  const uint64_t desde_a = siete + kUnos * (0x80 - 'A'), pasada_z = siete + kUnos * (0x80 - 'Z' - 1);
  return w | ((desde_a & ~pasada_z & ~w & kAltos) >> 2);
}
}  // namespace

void a_minusculas(std::string& nombre) {
  // Lowering twice changes nothing, so words may overlap as in `por_palabras`.
  char* p = nombre.data();
  const std::size_t n = nombre.size();
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
    return;
  }
  const auto palabra = [](char* q) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    w = bajada(w);
    std::memcpy(q, &w, 8);
  };
  if (n < 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    const uint64_t w = bajada(uint64_t{a} | uint64_t{b} << 32);
    a = static_cast<uint32_t>(w);
    b = static_cast<uint32_t>(w >> 32);
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
    return;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8) palabra(p + i);
  if (n % 8 != 0) palabra(p + n - 8);
}

std::string minusculas(std::string_view nombre) {
  std::string r(nombre);
  a_minusculas(r);
  return r;
}

std::string_view sin_blancos(std::string_view valor) {
  while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
  while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t')) valor.remove_suffix(1);
  return valor;
}

namespace {
// Byte classes as tables: every response field passes these checks.
constexpr std::array<bool, 256> kDeToken = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
constexpr std::array<bool, 256> kDeValor = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c > 0x1F && c != 0x7F) || c == '\t';
  return t;
}();
// Whether every byte of `v` is `bien`, eight bytes at a time: a word that `sospecha` clears
// passes at once, one it suspects is looked at byte by byte. The last word overlaps the one
// before it; a text of four to seven bytes makes one word of two halves that overlap, and a
// shorter one is looked at byte by byte.
template <class Sospecha, class Bien>
bool por_palabras(std::string_view v, Sospecha sospecha, Bien bien) {
  const auto palabra_bien = [&](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return !sospecha(w) || std::all_of(p, p + 8, bien);
  };
  const std::size_t n = v.size();
  if (n < 8) {
    if (n < 4) return std::all_of(v.begin(), v.end(), bien);
    uint32_t a, b;
    std::memcpy(&a, v.data(), 4);
    std::memcpy(&b, v.data() + n - 4, 4);
    return !sospecha(uint64_t{a} | uint64_t{b} << 32) || std::all_of(v.begin(), v.end(), bien);
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8)
    if (!palabra_bien(v.data() + i)) return false;
  return n % 8 == 0 || palabra_bien(v.data() + n - 8);
}

}  // namespace

bool valor_valido(std::string_view valor) {
  // No byte below 0x20 and none equal to 0x7F; a tab is looked at byte by byte.
  return por_palabras(
      valor,
      [](uint64_t w) {
        const uint64_t del = w ^ (kUnos * 0x7F);
        return ((((w - kUnos * 0x20) & ~w) | ((del - kUnos) & ~del)) & kAltos) != 0;
      },
      [](char c) { return kDeValor[static_cast<unsigned char>(c)]; });
}

bool legible(std::string_view valor) {
  // As `valor_valido`, and a byte from 0x80 on is no text either.
  return por_palabras(
      valor,
      [](uint64_t w) {
        const uint64_t del = w ^ (kUnos * 0x7F);
        return (((w - kUnos * 0x20) | (del - kUnos) | w) & kAltos) != 0;
      },
      [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool nombre_valido(std::string_view nombre) {
  // No early exit: names are short and nearly always good. Eight bytes a turn, the last eight
  // overlapping the turn before; a name shorter than that byte by byte.
  const auto* p = reinterpret_cast<const unsigned char*>(nombre.data());
  const std::size_t n = nombre.size();
  const auto ocho = [](const unsigned char* q) {
    return kDeToken[q[0]] & kDeToken[q[1]] & kDeToken[q[2]] & kDeToken[q[3]] & kDeToken[q[4]] & kDeToken[q[5]] &
           kDeToken[q[6]] & kDeToken[q[7]];
  };
  if (n < 8) {
    bool bien = n != 0;
    for (std::size_t i = 0; i < n; ++i) bien &= kDeToken[p[i]];
    return bien;
  }
  bool bien = ocho(p + n - 8);
  for (std::size_t i = 0; i + 8 <= n; i += 8) bien &= ocho(p + i);
  return bien;
}

std::optional<std::string_view> Cabeceras::valor(std::string_view nombre) const {
  for (const Par& p : pares_)
    if (igual_sin_caso(p.first, nombre)) return p.second;
  return std::nullopt;
}

std::optional<std::string_view> Cabeceras::texto(std::string_view nombre) const {
  auto v = valor(nombre);
  if (v && !legible(*v)) return std::nullopt;
  return v;
}

void Cabeceras::poner(std::string_view nombre, std::string valor) {
  auto primero = std::find_if(pares_.begin(), pares_.end(), [&](const Par& p) { return igual_sin_caso(p.first, nombre); });
  if (primero == pares_.end()) {
    pares_.emplace_back(std::string(nombre), std::move(valor));
    return;
  }
  primero->second = std::move(valor);
  pares_.erase(std::remove_if(primero + 1, pares_.end(), [&](const Par& p) { return igual_sin_caso(p.first, nombre); }),
               pares_.end());
}

void Cabeceras::quitar(std::string_view nombre) {
  std::erase_if(pares_, [&](const Par& p) { return igual_sin_caso(p.first, nombre); });
}

}  // namespace keldo_red::servir
