/*
 * Opens the QUIC version 1 Initial packets a client sends and returns the CRYPTO frames inside.
 * initials walks the packets sharing a datagram; for each Initial it derives keys from a
 * destination id, lifts header protection, decrypts, and parses the frames. A step that fails ends
 * the walk, and packets already opened are still returned. Nothing is kept between calls, so a
 * caller following a connection must supply the first destination id itself.
 */
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <memory>

#include "quic_hola.hpp"

namespace keldo_red::quic_hola {

namespace {

// Extraction salt for version 1; other QUIC versions use other salts, which is why initials stops
// at any other version.
constexpr uint8_t kSal[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                            0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

struct SinCtx {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One HKDF step with SHA-256: extract (salt, key) or expand (key, info).
bool hkdf(int modo, Vista clave, Vista sal_o_info, uint8_t* salida, size_t largo) {
  std::unique_ptr<EVP_PKEY_CTX, SinCtx> c(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  if (!c || EVP_PKEY_derive_init(c.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_mode(c.get(), modo) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(c.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(c.get(), clave.data(), static_cast<int>(clave.size())) <= 0)
    return false;
  if (modo == EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) {
    if (EVP_PKEY_CTX_set1_hkdf_salt(c.get(), sal_o_info.data(), static_cast<int>(sal_o_info.size())) <= 0) return false;
  } else if (EVP_PKEY_CTX_add1_hkdf_info(c.get(), sal_o_info.data(), static_cast<int>(sal_o_info.size())) <= 0) {
    return false;
  }
  // Extraction yields the full SHA-256 digest, so `largo` must be 32 there; a different length is
  // reported as failure.
  size_t n = largo;
  return EVP_PKEY_derive(c.get(), salida, &n) > 0 && n == largo;
}

// A cursor over bytes that refuses to read past the end.
struct Lector {
  Vista v;
  size_t i = 0;
  size_t resto() const { return v.size() - i; }
  std::optional<uint64_t> varint() {
    if (resto() < 1) return std::nullopt;
    // The top two bits give the size as a power of two: 41 2c has 01, so two bytes, and the value
    // is 1 * 256 + 44 = 300.
    const size_t n = size_t{1} << (v[i] >> 6);
    if (resto() < n) return std::nullopt;
    uint64_t x = v[i] & 0x3f;
    for (size_t k = 1; k < n; ++k) x = (x << 8) | v[i + k];
    i += n;
    return x;
  }
  bool saltar(uint64_t n) {
    // Compared with what remains rather than added to the cursor, so a huge length from the wire
    // cannot wrap around.
    if (n > resto()) return false;
    i += n;
    return true;
  }
};

std::optional<Bytes> abrir(const Claves& k, uint64_t numero, Vista cabecera, Vista sellado) {
  if (sellado.size() < 16) return std::nullopt;
  std::array<uint8_t, 12> nonce = k.iv;
  // The packet number is XORed big-endian into the last eight nonce bytes; number 1 changes only
  // nonce[11].
  for (int b = 0; b < 8; ++b) nonce[11 - b] ^= static_cast<uint8_t>(numero >> (8 * b));
  std::unique_ptr<EVP_CIPHER_CTX, SinCtx> c(EVP_CIPHER_CTX_new());
  Bytes claro(sellado.size() - 16);
  int n = 0, m = 0;
  // The null output feeds the header as associated data, so it must already have its protection
  // removed. The last 16 bytes are the tag, and the plaintext counts only once the final call has
  // verified it.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr, k.clave.data(), nonce.data()) <= 0 ||
      EVP_DecryptUpdate(c.get(), nullptr, &n, cabecera.data(), static_cast<int>(cabecera.size())) <= 0 ||
      EVP_DecryptUpdate(c.get(), claro.data(), &n, sellado.data(), static_cast<int>(claro.size())) <= 0 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<uint8_t*>(sellado.data() + claro.size())) <= 0 ||
      EVP_DecryptFinal_ex(c.get(), claro.data() + n, &m) <= 0)
    return std::nullopt;
  return claro;
}

}  // namespace

std::optional<std::array<uint8_t, 16>> mascara(const std::array<uint8_t, 16>& hp, Vista muestra) {
  std::unique_ptr<EVP_CIPHER_CTX, SinCtx> c(EVP_CIPHER_CTX_new());
  std::array<uint8_t, 16> m;
  int n = 0;
  // Without padding, one input block gives exactly one output block.
  if (muestra.size() != 16 || !c || EVP_EncryptInit_ex(c.get(), EVP_aes_128_ecb(), nullptr, hp.data(), nullptr) <= 0 ||
      EVP_CIPHER_CTX_set_padding(c.get(), 0) <= 0 || EVP_EncryptUpdate(c.get(), m.data(), &n, muestra.data(), 16) <= 0 ||
      n != 16)
    return std::nullopt;
  return m;
}

std::optional<Bytes> expandir(Vista secreto, std::string_view etiqueta, size_t largo) {
  // The label length, prefix included, must fit one byte: 6 + 249 = 255. For "quic key" and 16
  // bytes the info is 00 10 0e, "tls13 quic key", 00.
  if (largo > 0xffff || etiqueta.size() > 249) return std::nullopt;
  Bytes info{static_cast<uint8_t>(largo >> 8), static_cast<uint8_t>(largo),
             static_cast<uint8_t>(6 + etiqueta.size())};
  for (char ch : std::string_view("tls13 ")) info.push_back(static_cast<uint8_t>(ch));
  for (char ch : etiqueta) info.push_back(static_cast<uint8_t>(ch));
  info.push_back(0);
  Bytes salida(largo);
  if (!hkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, secreto, info, salida.data(), largo)) return std::nullopt;
  return salida;
}

std::optional<Claves> claves_cliente(Vista dcid) {
  uint8_t inicial[32];
  // The destination id is the input key and the constant is the salt, not the reverse.
  if (!hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, dcid, kSal, inicial, sizeof inicial)) return std::nullopt;
  const auto cliente = expandir(inicial, "client in", 32);
  if (!cliente) return std::nullopt;
  const auto clave = expandir(*cliente, "quic key", 16);
  const auto iv = expandir(*cliente, "quic iv", 12);
  const auto hp = expandir(*cliente, "quic hp", 16);
  if (!clave || !iv || !hp) return std::nullopt;
  Claves k;
  std::memcpy(k.clave.data(), clave->data(), 16);
  std::memcpy(k.iv.data(), iv->data(), 12);
  std::memcpy(k.hp.data(), hp->data(), 16);
  return k;
}

std::vector<std::pair<uint64_t, Bytes>> marcos_crypto(Vista carga) {
  std::vector<std::pair<uint64_t, Bytes>> marcos;
  Lector l{carga};
  while (l.resto() > 0) {
    const auto tipo = l.varint();
    if (!tipo) break;
    // PADDING and PING are a lone type byte.
    if (*tipo == 0 || *tipo == 1) continue;
    if (*tipo == 2 || *tipo == 3) {
      // Declarators are evaluated left to right, so the reads follow wire order.
      const auto mayor = l.varint(), demora = l.varint(), rangos = l.varint(), primero = l.varint();
      // A range takes at least two bytes, so this bound keeps a false count from overflowing the
      // doubling below or looping for long.
      if (!mayor || !demora || !rangos || !primero || *rangos > l.resto() / 2) break;
      bool bien = true;
      for (uint64_t r = 0; r < 2 * *rangos && bien; ++r) bien = l.varint().has_value();
      // Type 3 is an ACK with three ECN counts at the end.
      for (int e = 0; e < 3 && bien && *tipo == 3; ++e) bien = l.varint().has_value();
      if (!bien) break;
      continue;
    }
    // Frames carry no common length, so an unknown type cannot be skipped; the frames found so far
    // are kept.
    if (*tipo != 6) break;
    const auto offset = l.varint(), largo = l.varint();
    if (!offset || !largo || *largo > l.resto()) break;
    marcos.emplace_back(*offset, Bytes(carga.begin() + static_cast<ptrdiff_t>(l.i),
                                       carga.begin() + static_cast<ptrdiff_t>(l.i + *largo)));
    l.i += *largo;
  }
  return marcos;
}

std::vector<Initial> initials(Vista d, std::optional<Vista> dcid_dado) {
  std::vector<Initial> salida;
  size_t inicio = 0;
  while (inicio < d.size()) {
    const Vista p = d.subspan(inicio);
    if (p[0] < 0xc0 || p.size() <= 6) break;
    const size_t largo_dcid = p[5];
    if (p.size() <= 6 + largo_dcid) break;
    if (p[1] != 0 || p[2] != 0 || p[3] != 0 || p[4] != 1) break;
    const unsigned tipo = (p[0] >> 4) & 3;
    if (tipo == 3) break;
    const Vista dcid = p.subspan(6, largo_dcid);
    Lector l{p, 6 + largo_dcid};
    const size_t largo_scid = p[l.i];
    if (!l.saltar(1 + largo_scid)) break;
    // 0-RTT and Handshake packets have no token and are stepped over by their length, as an
    // Initial may follow.
    if (tipo != 0) {
      const auto largo = l.varint();
      if (!largo || !l.saltar(*largo)) break;
      inicio += l.i;
      continue;
    }
    const auto ficha = l.varint();
    if (!ficha || !l.saltar(*ficha) || l.resto() < 1) break;
    const auto largo = l.varint();
    if (!largo || *largo > l.resto()) break;
    const size_t pn = l.i;
    const size_t fin = pn + *largo;
    const auto claves = claves_cliente(dcid_dado ? *dcid_dado : dcid);
    // The sample starts 4 bytes after the packet number begins, whatever that number's real size,
    // and takes 16, hence 20. This also leaves at least 16 sealed bytes after a 4-byte number.
    if (!claves || *largo < 20) break;
    const auto m = mascara(claves->hp, p.subspan(pn + 4, 16));
    if (!m) break;
    Bytes cabecera(p.begin(), p.begin() + static_cast<ptrdiff_t>(pn));
    // A long header protects only the low four bits of its first byte; the number's size can be
    // read only after this.
    cabecera[0] ^= (*m)[0] & 0x0f;
    const size_t largo_pn = (cabecera[0] & 3) + 1;
    uint64_t numero = 0;
    for (size_t k = 0; k < largo_pn; ++k) {
      const uint8_t b = p[pn + k] ^ (*m)[1 + k];
      cabecera.push_back(b);
      numero = (numero << 8) | b;
    }
    const auto claro = abrir(*claves, numero, cabecera, p.subspan(pn + largo_pn, fin - pn - largo_pn));
    if (!claro) break;
    // The id returned is the packet's own, even when the keys came from `dcid_dado`.
    salida.push_back({Bytes(dcid.begin(), dcid.end()), marcos_crypto(*claro)});
    inicio += fin;
  }
  return salida;
}

}  // namespace keldo_red::quic_hola
