// Argon2 PHC strings: "$argon2{d,i,id}$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>", salt and
// hash in unpadded standard base64. The version field may be missing, which means 0x10, as
// the reference implementation reads it. The parameters are read here, not by libargon2, so
// that the cost bound is checked before any memory is taken.
#include <argon2.h>

#include <charconv>
#include <optional>
#include <string>

#include "base/codificacion.hpp"
#include "esquemas.hpp"
#include "htpasswd/verificar.hpp"

namespace htpasswd {
namespace {

struct Phc {
  argon2_type tipo;
  std::uint32_t version = ARGON2_VERSION_10;
  std::uint32_t memoria = 0, pasadas = 0, carriles = 0;
  base::Bytes salt, resumen;
};

// Takes `prefijo` off the front of `texto` when it is there.
bool consumir(std::string_view& texto, std::string_view prefijo) {
  if (!texto.starts_with(prefijo)) return false;
  texto.remove_prefix(prefijo.size());
  return true;
}

// A decimal number of 32 bits, digits only, up to `fin` (or the end).
bool leer_numero(std::string_view& texto, std::uint32_t& valor, char fin) {
  const std::string_view cifras = texto.substr(0, texto.find(fin));
  if (cifras.empty() || cifras.front() < '0' || cifras.front() > '9') return false;
  auto [p, ec] = std::from_chars(cifras.data(), cifras.data() + cifras.size(), valor);
  if (ec != std::errc{} || p != cifras.data() + cifras.size()) return false;
  texto.remove_prefix(cifras.size());
  return true;
}

std::optional<base::Bytes> base64_sin_relleno(std::string_view texto) {
  if (texto.empty() || texto.find('=') != std::string_view::npos || texto.size() % 4 == 1) return std::nullopt;
  std::string relleno(texto);
  relleno.append((4 - texto.size() % 4) % 4, '=');
  auto bytes = base::desde_base64(relleno);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Phc> leer_phc(std::string_view h) {
  Phc phc{};
  if (consumir(h, "$argon2id$")) phc.tipo = Argon2_id;
  else if (consumir(h, "$argon2i$")) phc.tipo = Argon2_i;
  else if (consumir(h, "$argon2d$")) phc.tipo = Argon2_d;
  else return std::nullopt;

  if (consumir(h, "v=") && !(leer_numero(h, phc.version, '$') && consumir(h, "$"))) return std::nullopt;
  if (!(consumir(h, "m=") && leer_numero(h, phc.memoria, ',') && consumir(h, ",t=") &&
        leer_numero(h, phc.pasadas, ',') && consumir(h, ",p=") && leer_numero(h, phc.carriles, '$') &&
        consumir(h, "$"))) {
    return std::nullopt;
  }
  const std::size_t corte = h.find('$');
  if (corte == std::string_view::npos) return std::nullopt;
  auto salt = base64_sin_relleno(h.substr(0, corte));
  auto resumen = base64_sin_relleno(h.substr(corte + 1));
  if (!salt || !resumen) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.resumen = std::move(*resumen);
  return phc;
}

bool dentro_de_los_limites(const Phc& p) {
  return p.memoria <= kMaxMemoriaArgon2KiB && std::uint64_t{p.memoria} * p.pasadas <= kMaxTrabajoArgon2KiB &&
         p.carriles <= kMaxCarrilesArgon2;
}

}  // namespace

bool verificar_argon2(std::string_view hash, std::string_view password) {
  std::optional<Phc> phc = leer_phc(hash);
  if (!phc || !dentro_de_los_limites(*phc) || password.size() > ARGON2_MAX_PWD_LENGTH) return false;

  base::Bytes salida(phc->resumen.size());
  argon2_context ctx{};
  ctx.out = salida.data();
  ctx.outlen = static_cast<std::uint32_t>(salida.size());
  // Read only: the flags below do not ask libargon2 to wipe the password.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = phc->salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(phc->salt.size());
  ctx.t_cost = phc->pasadas;
  ctx.m_cost = phc->memoria;
  ctx.lanes = phc->carriles;
  ctx.threads = 1;  // lanes are computed in turn: a verification spawns no threads
  ctx.version = phc->version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // libargon2 checks the remaining bounds (salt, output, lanes, memory per lane, version) and
  // compares the output in constant time.
  return argon2_verify_ctx(&ctx, reinterpret_cast<const char*>(phc->resumen.data()), phc->tipo) == ARGON2_OK;
}

}  // namespace htpasswd
