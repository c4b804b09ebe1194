// SHA-512 crypt as Drepper's SHA-crypt description defines it. Only the reading of the stored text
// is ours: the rebuilt text must equal it byte for byte, so a rounds field written any other
// way than plain clamped decimal, or a salt past 16 bytes, never matches.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "crypt64.hpp"
#include "esquemas.hpp"
#include "htpasswd/verificar.hpp"
#include "resumen.hpp"

namespace htpasswd {
namespace {

constexpr std::string_view kMagia = "$6$";
constexpr std::string_view kRondasCampo = "rounds=";
constexpr std::uint64_t kRondasPorDefecto = 5000, kRondasMin = 1000, kRondasMax = 999'999'999;
constexpr std::size_t kSaltMaximo = 16;
constexpr std::size_t kLargoCodificado = 86;

using Sha512 = Resumen<64>;

// An optional "+" and then digits only, fitting in 64 bits.
std::optional<std::uint64_t> leer_rondas(std::string_view texto) {
  if (texto.starts_with('+')) texto.remove_prefix(1);
  if (texto.empty() || !std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t valor = 0;
  auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (ec != std::errc{} || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

// `n` bytes made of copies of `d`, as that description builds its P and S sequences.
std::string repetir(const Sha512::Digest& d, std::size_t n) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) s.append(reinterpret_cast<const char*>(d.data()), std::min(d.size(), n - s.size()));
  return s;
}

bool digest_sha512crypt(std::string_view pw, std::string_view salt, std::uint64_t rondas, Sha512::Digest& salida) {
  Sha512 md(sha512());
  const Sha512::Digest b = md.iniciar().agregar(pw).agregar(salt).agregar(pw).terminar();

  md.iniciar().agregar(pw).agregar(salt);
  std::size_t resto = pw.size();
  for (; resto > b.size(); resto -= b.size()) md.agregar(b);
  md.agregar(b.data(), resto);
  for (std::size_t n = pw.size(); n > 0; n >>= 1) {
    if (n & 1) md.agregar(b);
    else md.agregar(pw);
  }
  Sha512::Digest c = md.terminar();

  md.iniciar();
  for (std::size_t i = 0; i < pw.size(); ++i) md.agregar(pw);
  const std::string p = repetir(md.terminar(), pw.size());

  md.iniciar();
  for (unsigned i = 0; i < 16u + c[0]; ++i) md.agregar(salt);
  const std::string s = repetir(md.terminar(), salt.size());

  for (std::uint64_t r = 0; r < rondas; ++r) {
    md.iniciar();
    if (r & 1) md.agregar(p);
    else md.agregar(c);
    if (r % 3) md.agregar(s);
    if (r % 7) md.agregar(p);
    if (r & 1) md.agregar(c);
    else md.agregar(p);
    c = md.terminar();
  }
  salida = c;
  return md.valido();
}

}  // namespace

bool verificar_sha512(std::string_view hash, std::string_view password) {
  if (password.size() > kMaxLargoPasswordSha512) return false;
  std::string_view resto = hash.substr(kMagia.size());
  std::string_view pieza = resto.substr(0, resto.find('$'));

  std::string esperado(kMagia);
  std::uint64_t rondas = kRondasPorDefecto;
  if (pieza.starts_with(kRondasCampo)) {
    const auto pedidas = leer_rondas(pieza.substr(kRondasCampo.size()));
    if (!pedidas || pieza.size() == resto.size()) return false;  // not a number, or no salt after it
    rondas = std::clamp(*pedidas, kRondasMin, kRondasMax);
    esperado.append(kRondasCampo).append(std::to_string(rondas)).push_back('$');
    resto.remove_prefix(pieza.size() + 1);
    pieza = resto.substr(0, resto.find('$'));
  }
  if (rondas > kMaxRondasSha512) return false;

  const std::string_view salt = pieza.substr(0, kSaltMaximo);
  esperado.append(salt).push_back('$');
  // A stored text of another length can never match; no need to spend the rounds on it.
  if (esperado.size() + kLargoCodificado != hash.size()) return false;

  Sha512::Digest d;
  if (!digest_sha512crypt(password, salt, rondas, d)) return false;
  // Groups of bytes i, i+21, i+42, rotated by i mod 3, then the last byte alone.
  for (int i = 0; i < 21; ++i) {
    const int g[3] = {i, i + 21, i + 42};
    const int r = i % 3;
    agregar_grupo(esperado, (d[g[r]] << 16) | (d[g[(r + 1) % 3]] << 8) | d[g[(r + 2) % 3]], 4);
  }
  agregar_grupo(esperado, d[63], 2);
  return iguales(esperado, hash);
}

}  // namespace htpasswd
