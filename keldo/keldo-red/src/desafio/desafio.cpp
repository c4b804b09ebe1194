// The key, challenges, passes and the work check.
#include "keldo_red/desafio.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include "base/aleatorio.hpp"
#include "base/blake3.hpp"
#include "hex.hpp"

namespace keldo_red::desafio {
namespace {

// In seconds, counted from the issue of a challenge; the pass it earns lives for the separate
// `ttl`.
constexpr uint64_t kVidaReto = 300;
constexpr char kHex[] = "0123456789abcdef";

// Lowercase hex digits of `v`, `n` of them, most significant first.
void escribir_hex(char* destino, uint64_t v, int n) {
  // Filled from the last digit back: 300 with `n` = 4 writes c, 2, 1, 0 and reads "012c". Digits
  // beyond `n` are dropped, so callers must pass a value that fits.
  for (int i = n - 1; i >= 0; --i, v >>= 4) destino[i] = kHex[v & 0xf];
}

// A number from hex digits of either case; none when one is not a digit. At most 16 digits.
std::optional<uint64_t> leer_hex(std::string_view t) {
  // An empty text gives 0, so callers check the length themselves.
  uint64_t v = 0;
  for (char c : t) {
    const int d = valor_hex(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// The keyed tag over (label, network, payload), each part preceded by its length in 4 bytes
// little-endian, written as `digitos` lowercase hex digits. Built on the stack: a pass is
// checked on every request that carries one.
void etiqueta(const Llave& llave, std::string_view rotulo, const Red& red, std::string_view carga, char* destino,
              size_t digitos) {
  // The longest input is a challenge over an IPv6 network: (4 + 4) + (4 + 6) + (4 + 26) = 48
  // bytes. `parte` does not check bounds, so a longer label or payload needs a larger buffer.
  std::array<uint8_t, 64> b{};
  size_t n = 0;
  auto parte = [&](const uint8_t* p, size_t largo) {
    const uint32_t l = static_cast<uint32_t>(largo);
    for (int i = 0; i < 4; ++i) b[n++] = static_cast<uint8_t>(l >> (8 * i));
    std::copy_n(p, largo, b.data() + n);
    n += largo;
  };
  // The label keeps the two uses apart: a tag made for "reto" does not match as a "pase" even
  // under the same key and network.
  parte(reinterpret_cast<const uint8_t*>(rotulo.data()), rotulo.size());
  parte(red.bytes.data(), red.largo);
  parte(reinterpret_cast<const uint8_t*>(carga.data()), carga.size());
  const auto d = base::blake3::hash_con_clave(llave.bytes, base::VistaBytes(b.data(), n));
  // Two digits come from each byte, so `digitos` must be even: 38 digits use the first 19 bytes of
  // the hash.
  for (size_t i = 0; i < digitos / 2; ++i) {
    destino[2 * i] = kHex[d[i] >> 4];
    destino[2 * i + 1] = kHex[d[i] & 0xf];
  }
}

// Tags are compared in constant time, so a forger learns nothing from how long a refusal takes.
bool iguales(const char* a, std::string_view b) { return CRYPTO_memcmp(a, b.data(), b.size()) == 0; }

}  // namespace

// Each key built here is random, so challenges and passes issued under one do not verify under
// another.
Llave::Llave() { base::llenar_aleatorio(bytes); }

uint64_t ahora() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<uint64_t>(s.count());
}

// Keeps the first 3 bytes of an IPv4 address (a /24) or 6 of an IPv6 one (a /48), so a pass
// survives a change of address inside that network. Mapped IPv4 addresses are unwrapped first and
// get the same network as plain ones.
Red red(const Ip& ip) {
  Red r;
  const Ip llano = ip.sin_mapeo();
  r.largo = llano.v6 ? 6 : 3;
  std::copy_n(llano.octetos.begin(), r.largo, r.bytes.begin());
  return r;
}

// Layout of the 64 digits: expiry 16, `bits` 2, pass lifetime 8, tag 38. The tag covers the first
// 26, so `verificar` can trust them without any stored state.
std::string emitir_reto(const Llave& llave, const Ip& ip, uint8_t bits, uint64_t ttl, uint64_t ahora) {
  std::string t(64, '0');
  escribir_hex(t.data(), ahora + kVidaReto, 16);
  escribir_hex(t.data() + 16, bits, 2);
  // Eight digits hold no more than 0xffffffff; without the cap the high digits of a longer
  // lifetime would be lost.
  escribir_hex(t.data() + 18, std::min<uint64_t>(ttl, 0xffffffff), 8);
  etiqueta(llave, "reto", red(ip), std::string_view(t).substr(0, 26), t.data() + 26, 38);
  return t;
}

std::string_view mensaje(Rechazo r) {
  switch (r) {
    case Rechazo::Malformado: return "reto o nonce mal formado";
    case Rechazo::Etiqueta: return "el reto no es de este servidor o de esta red";
    case Rechazo::Vencido: return "el reto venció";
    case Rechazo::PocoTrabajo: return "el nonce no tiene bastantes ceros";
  }
  return {};
}

base::Resultado<uint64_t, Rechazo> verificar(const Llave& llave, const Ip& ip, std::string_view reto,
                                             std::string_view nonce, uint64_t ahora) {
  // Either case passes here, but the tag is computed over the text as sent and compared with
  // lowercase digits, so a challenge put in uppercase is refused at the tag.
  const bool hex = reto.size() == 64 && std::all_of(reto.begin(), reto.end(), [](char c) { return valor_hex(c) >= 0; });
  const bool digitos = !nonce.empty() && nonce.size() <= 20 &&
                       std::all_of(nonce.begin(), nonce.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!hex || !digitos) return base::fallo(Rechazo::Malformado);
  char esperada[38];
  etiqueta(llave, "reto", red(ip), reto.substr(0, 26), esperada, sizeof esperada);
  if (!iguales(esperada, reto.substr(26))) return base::fallo(Rechazo::Etiqueta);
  // These reads cannot fail, as every character was checked to be a hex digit above.
  const uint64_t vence = *leer_hex(reto.substr(0, 16));
  const uint64_t bits = *leer_hex(reto.substr(16, 2));
  const uint64_t vida = *leer_hex(reto.substr(18, 8));
  // The second of expiry itself is still accepted.
  if (vence < ahora) return base::fallo(Rechazo::Vencido);
  // 64 bytes of challenge and at most 20 of nonce; only the part filled is hashed. The nonce is
  // hashed as text, so "7" and "07" are different candidates.
  std::array<uint8_t, 84> entrada;
  std::copy(reto.begin(), reto.end(), entrada.begin());
  std::copy(nonce.begin(), nonce.end(), entrada.begin() + 64);
  std::array<uint8_t, 32> digest;
  SHA256(entrada.data(), 64 + nonce.size(), digest.data());
  if (ceros(digest) < bits) return base::fallo(Rechazo::PocoTrabajo);
  return vida;
}

// Expiry in 16 digits, then a tag of 32. The lifetime is not kept apart, only the moment it ends.
std::string emitir_pase(const Llave& llave, const Ip& ip, uint64_t vida, uint64_t ahora) {
  std::string t(48, '0');
  escribir_hex(t.data(), ahora + vida, 16);
  etiqueta(llave, "pase", red(ip), std::string_view(t).substr(0, 16), t.data() + 16, 32);
  return t;
}

// The length check comes first because `leer_hex` takes at most 16 digits and `iguales` reads as
// many bytes as its second argument has, here 32.
bool pase_valido(const Llave& llave, const Ip& ip, std::string_view valor, uint64_t ahora) {
  if (valor.size() != 48) return false;
  const auto vence = leer_hex(valor.substr(0, 16));
  if (!vence || *vence < ahora) return false;
  char esperada[32];
  etiqueta(llave, "pase", red(ip), valor.substr(0, 16), esperada, sizeof esperada);
  return iguales(esperada, valor.substr(16));
}

// Leading zero bits: a digest starting 00 1f gives 8 + 3 = 11, and one of all zeros 256.
unsigned ceros(const std::array<uint8_t, 32>& digest) {
  unsigned n = 0;
  for (uint8_t b : digest) {
    if (b != 0) return n + static_cast<unsigned>(std::countl_zero(b));
    n += 8;
  }
  return n;
}

}  // namespace keldo_red::desafio
