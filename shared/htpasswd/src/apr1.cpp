// MD5-crypt as published for FreeBSD's md5crypt, with Apache's magic "$apr1$" in place of "$1$".
#include <algorithm>
#include <string>

#include "crypt64.hpp"
#include "esquemas.hpp"
#include "resumen.hpp"

namespace htpasswd {
namespace {

constexpr std::string_view kMagia = "$apr1$";
constexpr std::size_t kSaltMaximo = 8;
constexpr std::size_t kLargoCodificado = 22;

using Md5 = Resumen<16>;

bool digest_md5crypt(std::string_view pw, std::string_view salt, Md5::Digest& salida) {
  Md5 md(md5());
  Md5::Digest final = md.iniciar().agregar(pw).agregar(salt).agregar(pw).terminar();

  md.iniciar().agregar(pw).agregar(kMagia).agregar(salt);
  for (std::size_t resto = pw.size(); resto > 0; resto -= std::min<std::size_t>(resto, 16)) {
    md.agregar(final.data(), std::min<std::size_t>(resto, 16));
  }
  // The original reads a zeroed buffer here: a zero byte for each set bit of the length.
  const std::uint8_t cero = 0;
  for (std::size_t i = pw.size(); i != 0; i >>= 1) {
    if (i & 1) md.agregar(&cero, 1);
    else md.agregar(pw.data(), 1);
  }
  final = md.terminar();

  for (int i = 0; i < 1000; ++i) {
    md.iniciar();
    if (i & 1) md.agregar(pw);
    else md.agregar(final);
    if (i % 3) md.agregar(salt);
    if (i % 7) md.agregar(pw);
    if (i & 1) md.agregar(final);
    else md.agregar(pw);
    final = md.terminar();
  }
  salida = final;
  return md.valido();
}

}  // namespace

bool verificar_apr1(std::string_view hash, std::string_view password) {
  const std::string_view resto = hash.substr(kMagia.size());
  const std::string_view salt = resto.substr(0, std::min(resto.find('$'), kSaltMaximo));

  std::string esperado(kMagia);
  esperado.append(salt).push_back('$');
  // A stored text of another length can never match; no need to spend the rounds on it.
  if (esperado.size() + kLargoCodificado != hash.size()) return false;

  Md5::Digest d;
  if (!digest_md5crypt(password, salt, d)) return false;
  constexpr int kGrupos[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& g : kGrupos) agregar_grupo(esperado, (d[g[0]] << 16) | (d[g[1]] << 8) | d[g[2]], 4);
  agregar_grupo(esperado, d[11], 2);
  return iguales(esperado, hash);
}

}  // namespace htpasswd
