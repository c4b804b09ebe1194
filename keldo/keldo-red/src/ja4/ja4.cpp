/*
 * Turns a TLS ClientHello into its JA4 fingerprint text, and also finds one extension's data in
 * such a message. `partes_hola` checks the handshake header and cuts the message into spans over
 * the caller's bytes, and `recorrer_extensiones` walks the extension block. For the fingerprint,
 * `leer` copies what they yield into a `Hola`, which `de_hola` then counts, sorts and hashes. The
 * counts must be written before the lists are cut down, since parts a and c need different
 * extension lists.
 */
#include "keldo_red/ja4.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace keldo_red::ja4 {

namespace {

// True when both bytes are equal and end in the nibble a: 0x3a3a passes, 0x3a4a does not.
bool es_grease(uint16_t v) { return (v >> 8) == (v & 0xff) && (v & 0x0f) == 0x0a; }

// A bounds-checked reader over one span; every read past the end makes it fail for good.
class Lector {
 public:
  explicit Lector(std::span<const uint8_t> b) : b_(b) {}
  // `i_` never passes the size, so this cannot wrap. The reads compare lengths with it instead of
  // adding to `i_`, which leaves no sum to overflow.
  size_t resto() const { return b_.size() - i_; }
  bool u8(size_t& v) {
    if (resto() < 1) return false;
    v = b_[i_++];
    return true;
  }
  bool u16(size_t& v) {
    if (resto() < 2) return false;
    v = size_t{b_[i_]} << 8 | b_[i_ + 1];
    i_ += 2;
    return true;
  }
  bool trozo(size_t n, std::span<const uint8_t>& t) {
    if (resto() < n) return false;
    t = b_.subspan(i_, n);
    i_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> b_;
  size_t i_ = 0;
};

// Big-endian pairs; an odd last byte is dropped, so five bytes give two values.
std::vector<uint16_t> valores16(std::span<const uint8_t> b) {
  std::vector<uint16_t> v;
  v.reserve(b.size() / 2);
  for (size_t i = 0; i + 1 < b.size(); i += 2) v.push_back(static_cast<uint16_t>(b[i] << 8 | b[i + 1]));
  return v;
}

std::vector<uint16_t> sin_grease(std::vector<uint16_t> v) {
  std::erase_if(v, es_grease);
  return v;
}

std::string_view version(uint16_t v) {
  switch (v) {
    case 0x0304:
      return "13";
    case 0x0303:
      return "12";
    case 0x0302:
      return "11";
    case 0x0301:
      return "10";
    case 0x0300:
      return "s3";
    case 0x0002:
      return "s2";
    case 0xfeff:
      return "d1";
    case 0xfefd:
      return "d2";
    case 0xfefc:
      return "d3";
    default:
      return "00";
  }
}

// Clamped so that the field keeps its width: 7 gives "07" and 120 gives "99".
std::string dos_digitos(size_t n) {
  n = std::min<size_t>(n, 99);
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

bool alfanumerico(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `suites` and `extensiones` come out of `leer` free of GREASE, while `versiones` and `firmas` may
// still hold it until `de_hola` removes it.
struct Hola {
  uint16_t legado = 0;
  std::vector<uint16_t> suites;  // GREASE dropped
  std::vector<uint16_t> extensiones;
  std::vector<uint16_t> versiones;
  std::vector<uint16_t> firmas;
  std::optional<std::string> alpn;
  bool sni = false;
};

// A body that cannot be parsed leaves its field empty and does not reject the hello. For a
// repeated ALPN or versions extension the last one counts, since each starts by clearing the
// field.
bool extension(Hola& h, uint16_t tipo, std::span<const uint8_t> datos) {
  Lector d(datos);
  size_t n = 0;
  std::span<const uint8_t> t;
  switch (tipo) {
    case 0:
      h.sni = true;
      break;
    case 16:
      h.alpn.reset();
      if (d.resto() >= 2) {
        // The length of the whole list is read only to step over it; the first name follows. The
        // bytes 00 03 02 68 32 give a list length of 3, a name length of 2 and "h2".
        d.u16(n);
        if (d.u8(n) && d.trozo(n, t)) h.alpn = std::string(t.begin(), t.end());
      }
      break;
    case 43:
      h.versiones.clear();
      if (d.u8(n) && d.trozo(n, t)) h.versiones = valores16(t);
      break;
    case 13:
      if (d.resto() >= 2) {
        h.firmas.clear();
        d.u16(n);
        if (d.trozo(n, t)) h.firmas = valores16(t);
      }
      break;
    default:
      break;
  }
  return true;
}

// The fields of a ClientHello that JA4 and the certificate choice read.
struct PartesHola {
  uint16_t legado = 0;
  std::span<const uint8_t> suites;
  std::span<const uint8_t> extensiones;  // the whole block, empty without one
};

std::optional<PartesHola> partes_hola(std::span<const uint8_t> mensaje) {
  if (mensaje.size() < 4 || mensaje[0] != 1) return std::nullopt;
  const size_t largo = size_t{mensaje[1]} << 16 | size_t{mensaje[2]} << 8 | mensaje[3];
  // The size check above keeps the subtraction from wrapping. 35 bytes are the least that can hold
  // the version (2), the random (32) and the session id's length (1).
  if (largo > mensaje.size() - 4 || largo < 35) return std::nullopt;
  Lector c(mensaje.subspan(4, largo));
  PartesHola p;
  size_t n = 0;
  std::span<const uint8_t> t;
  if (!c.u16(n)) return std::nullopt;
  p.legado = static_cast<uint16_t>(n);
  if (!c.trozo(32, t) || !c.u8(n) || !c.trozo(n, t)) return std::nullopt;
  if (!c.u16(n) || !c.trozo(n, p.suites)) return std::nullopt;
  if (!c.u8(n) || !c.trozo(n, t)) return std::nullopt;
  // A hello may end after the compression methods; it then has no extension block, and the span
  // stays empty.
  if (c.resto() == 0) return p;
  if (!c.u16(n) || !c.trozo(n, p.extensiones)) return std::nullopt;
  return p;
}

// Calls `ver(tipo, datos)` for each extension of the block in order; false when the block is
// malformed (after the calls for the extensions before the fault).
template <class Ver>
bool recorrer_extensiones(std::span<const uint8_t> bloque, Ver&& ver) {
  Lector e(bloque);
  while (e.resto() > 0) {
    size_t tipo = 0, n = 0;
    std::span<const uint8_t> t;
    // Each turn takes at least the four bytes of type and length, so the loop ends even when the
    // bodies are empty.
    if (e.resto() < 4 || !e.u16(tipo) || !e.u16(n) || !e.trozo(n, t)) return false;
    ver(static_cast<uint16_t>(tipo), t);
  }
  return true;
}

std::optional<Hola> leer(std::span<const uint8_t> mensaje) {
  const auto p = partes_hola(mensaje);
  if (!p) return std::nullopt;
  Hola h;
  h.legado = p->legado;
  h.suites = sin_grease(valores16(p->suites));
  h.extensiones.reserve(p->extensiones.size() / 4);  // at most one per four bytes
  const bool sano = recorrer_extensiones(p->extensiones, [&h](uint16_t tipo, std::span<const uint8_t> t) {
    if (es_grease(tipo)) return;
    h.extensiones.push_back(tipo);
    extension(h, tipo, t);
  });
  // One malformed extension voids the whole hello, including those already gathered, so no
  // fingerprint is made from a partial list.
  if (!sano) return std::nullopt;
  return h;
}

constexpr char kHexHuella[] = "0123456789abcdef";

// `lista` and `suma12` appended to `s`: the fingerprint is built in one text and one buffer.
void anadir_lista(std::string& s, std::span<const uint16_t> valores) {
  for (size_t i = 0; i < valores.size(); ++i) {
    if (i > 0) s += ',';
    // Four digits, highest nibble first: 0x1301 shifted by 12, 8, 4 and 0 gives "1301".
    for (int d = 12; d >= 0; d -= 4) s += kHexHuella[(valores[i] >> d) & 0xf];
  }
}

void anadir_suma12(std::string& s, std::string_view texto) {
  // An empty text stands as twelve zeros, not as the digest of no bytes.
  if (texto.empty()) {
    s.append(12, '0');
    return;
  }
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Fetched once: EVP_sha256() is looked up among the providers, under their locks, at every use.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = sha256 ? sha256 : EVP_sha256();
  // One context per thread, started afresh for each text: a context made and freed per digest
  // cost two of them at every handshake.
  struct Contexto {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    ~Contexto() { EVP_MD_CTX_free(c); }
  };
  thread_local Contexto propio;
  // Without a context, or when a step on it fails, the digest is computed again in one call that
  // needs no context of ours.
  if (!propio.c || EVP_DigestInit_ex2(propio.c, md, nullptr) != 1 ||
      EVP_DigestUpdate(propio.c, texto.data(), texto.size()) != 1 || EVP_DigestFinal_ex(propio.c, resumen, &n) != 1)
    EVP_Digest(texto.data(), texto.size(), resumen, &n, md, nullptr);
  // Six of the digest's 32 bytes make the twelve digits.
  for (int i = 0; i < 6; ++i) {
    s += kHexHuella[resumen[i] >> 4];
    s += kHexHuella[resumen[i] & 0xf];
  }
}

}  // namespace

// The first extension of that type wins, and the span returned points into `mensaje`, which must
// outlive it. Present but empty gives an empty span; absent and malformed both give nullopt. The
// walk goes on after a match, so a fault further along still voids the result.
std::optional<std::span<const uint8_t>> extension(std::span<const uint8_t> mensaje, uint16_t tipo) {
  const auto p = partes_hola(mensaje);
  if (!p) return std::nullopt;
  std::optional<std::span<const uint8_t>> hallada;
  const bool sano = recorrer_extensiones(p->extensiones, [&](uint16_t t, std::span<const uint8_t> datos) {
    if (t == tipo && !hallada) hallada = datos;
  });
  if (!sano) return std::nullopt;
  return hallada;
}

std::string lista(std::span<const uint16_t> valores) {
  std::string s;
  s.reserve(valores.size() * 5);
  anadir_lista(s, valores);
  return s;
}

std::string suma12(std::string_view texto) {
  std::string s;
  anadir_suma12(s, texto);
  return s;
}

std::string alpn(std::optional<std::string_view> primero) {
  if (!primero || primero->empty()) return "00";
  const std::string_view p = *primero;
  // First and last character: "h2" gives "h2", "http/1.1" gives "h1", and a lone "h" gives "hh".
  if (alfanumerico(p.front()) && alfanumerico(p.back())) return {p.front(), p.back()};
  // Otherwise the first hex digit of the first byte and the last of the last byte: 0xab to 0xcd
  // gives "ad". The casts come first because `char` may be signed, and a negative value shifted
  // would index outside the table.
  const auto a = static_cast<uint8_t>(p.front()), z = static_cast<uint8_t>(p.back());
  return {kHexHuella[a >> 4], kHexHuella[z & 0xf]};
}

std::optional<std::string> de_hola(std::span<const uint8_t> mensaje, char protocolo) {
  auto h = leer(mensaje);
  if (!h) return std::nullopt;
  uint16_t v = h->legado;
  // GREASE must go before the maximum is taken: 0xfafa would beat 0x0304. With no versions left,
  // the legacy field decides.
  std::erase_if(h->versiones, es_grease);
  if (!h->versiones.empty()) v = *std::max_element(h->versiones.begin(), h->versiones.end());

  std::string huella;
  // Ten characters of part a, then two underscores and two sums of twelve.
  huella.reserve(36);
  huella += protocolo;
  huella += version(v);
  huella += h->sni ? 'd' : 'i';
  huella += dos_digitos(h->suites.size());
  // Counted while SNI and ALPN are still listed: 16 extensions with both of them write "16",
  // though only 14 are hashed below.
  huella += dos_digitos(h->extensiones.size());
  huella += alpn(h->alpn ? std::optional<std::string_view>(*h->alpn) : std::nullopt);

  // Parts b and c hash texts built in one buffer; the hello's lists are sorted in place.
  std::string texto;
  texto.reserve(5 * (h->suites.size() + h->extensiones.size() + h->firmas.size()));
  // Sorting makes the sum independent of the order in which the client lists its suites.
  std::sort(h->suites.begin(), h->suites.end());
  anadir_lista(texto, h->suites);
  huella += '_';
  anadir_suma12(huella, texto);

  std::erase_if(h->extensiones, [](uint16_t e) { return e == 0x0000 || e == 0x0010; });
  std::sort(h->extensiones.begin(), h->extensiones.end());
  texto.clear();
  // When nothing but SNI and ALPN was sent, the text stays empty, signature algorithms are ignored
  // and the sum is twelve zeros.
  if (!h->extensiones.empty()) {
    anadir_lista(texto, h->extensiones);
    // Signature algorithms keep the order sent, unlike the sorted lists, as in
    // "0005,000a_0403,0804".
    std::erase_if(h->firmas, es_grease);
    if (!h->firmas.empty()) {
      texto += '_';
      anadir_lista(texto, h->firmas);
    }
  }
  huella += '_';
  anadir_suma12(huella, texto);
  return huella;
}

}  // namespace keldo_red::ja4
