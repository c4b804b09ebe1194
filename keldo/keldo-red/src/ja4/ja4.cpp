#include "keldo_red/ja4.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace keldo_red::ja4 {

namespace {

bool es_grease(uint16_t v) { return (v >> 8) == (v & 0xff) && (v & 0x0f) == 0x0a; }

// A bounds-checked reader over one span; every read past the end makes it fail for good.
class Lector {
 public:
  explicit Lector(std::span<const uint8_t> b) : b_(b) {}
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

std::string dos_digitos(size_t n) {
  n = std::min<size_t>(n, 99);
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

bool alfanumerico(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Hola {
  uint16_t legado = 0;
  std::vector<uint16_t> suites;  // GREASE dropped
  std::vector<uint16_t> extensiones;
  std::vector<uint16_t> versiones;
  std::vector<uint16_t> firmas;
  std::optional<std::string> alpn;
  bool sni = false;
};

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
struct Partes {
  uint16_t legado = 0;
  std::span<const uint8_t> suites;
  std::span<const uint8_t> extensiones;  // the whole block, empty without one
};

std::optional<Partes> partes(std::span<const uint8_t> mensaje) {
  if (mensaje.size() < 4 || mensaje[0] != 1) return std::nullopt;
  const size_t largo = size_t{mensaje[1]} << 16 | size_t{mensaje[2]} << 8 | mensaje[3];
  if (largo > mensaje.size() - 4 || largo < 35) return std::nullopt;
  Lector c(mensaje.subspan(4, largo));
  Partes p;
  size_t n = 0;
  std::span<const uint8_t> t;
  if (!c.u16(n)) return std::nullopt;
  p.legado = static_cast<uint16_t>(n);
  if (!c.trozo(32, t) || !c.u8(n) || !c.trozo(n, t)) return std::nullopt;
  if (!c.u16(n) || !c.trozo(n, p.suites)) return std::nullopt;
  if (!c.u8(n) || !c.trozo(n, t)) return std::nullopt;
  if (c.resto() == 0) return p;
  if (!c.u16(n) || !c.trozo(n, p.extensiones)) return std::nullopt;
  return p;
}

// Calls `ver(tipo, datos)` for each extension of the block in order; false when the block is
// malformed (after the calls for the extensions before the fault).
template <class Ver>
bool recorrer(std::span<const uint8_t> bloque, Ver&& ver) {
  Lector e(bloque);
  while (e.resto() > 0) {
    size_t tipo = 0, n = 0;
    std::span<const uint8_t> t;
    if (e.resto() < 4 || !e.u16(tipo) || !e.u16(n) || !e.trozo(n, t)) return false;
    ver(static_cast<uint16_t>(tipo), t);
  }
  return true;
}

std::optional<Hola> leer(std::span<const uint8_t> mensaje) {
  const auto p = partes(mensaje);
  if (!p) return std::nullopt;
  Hola h;
  h.legado = p->legado;
  h.suites = sin_grease(valores16(p->suites));
  const bool sano = recorrer(p->extensiones, [&h](uint16_t tipo, std::span<const uint8_t> t) {
    if (es_grease(tipo)) return;
    h.extensiones.push_back(tipo);
    extension(h, tipo, t);
  });
  if (!sano) return std::nullopt;
  return h;
}

}  // namespace

std::optional<std::span<const uint8_t>> extension(std::span<const uint8_t> mensaje, uint16_t tipo) {
  const auto p = partes(mensaje);
  if (!p) return std::nullopt;
  std::optional<std::span<const uint8_t>> hallada;
  const bool sano = recorrer(p->extensiones, [&](uint16_t t, std::span<const uint8_t> datos) {
    if (t == tipo && !hallada) hallada = datos;
  });
  if (!sano) return std::nullopt;
  return hallada;
}

std::string lista(std::span<const uint16_t> valores) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(valores.size() * 5);
  for (uint16_t v : valores) {
    if (!s.empty()) s += ',';
    for (int d = 12; d >= 0; d -= 4) s += kHex[(v >> d) & 0xf];
  }
  return s;
}

std::string suma12(std::string_view texto) {
  if (texto.empty()) return "000000000000";
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Fetched once: EVP_sha256() is looked up among the providers, under their locks, at every use.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_Digest(texto.data(), texto.size(), resumen, &n, sha256 ? sha256 : EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += kHex[resumen[i] >> 4];
    s += kHex[resumen[i] & 0xf];
  }
  return s;
}

std::string alpn(std::optional<std::string_view> primero) {
  if (!primero || primero->empty()) return "00";
  const std::string_view p = *primero;
  if (alfanumerico(p.front()) && alfanumerico(p.back())) return {p.front(), p.back()};
  static constexpr char kHex[] = "0123456789abcdef";
  const auto a = static_cast<uint8_t>(p.front()), z = static_cast<uint8_t>(p.back());
  return {kHex[a >> 4], kHex[z & 0xf]};
}

std::optional<std::string> de_hola(std::span<const uint8_t> mensaje, char protocolo) {
  auto h = leer(mensaje);
  if (!h) return std::nullopt;
  uint16_t v = h->legado;
  const auto versiones = sin_grease(h->versiones);
  if (!versiones.empty()) v = *std::max_element(versiones.begin(), versiones.end());

  std::string a;
  a += protocolo;
  a += version(v);
  a += h->sni ? 'd' : 'i';
  a += dos_digitos(h->suites.size());
  a += dos_digitos(h->extensiones.size());
  a += alpn(h->alpn ? std::optional<std::string_view>(*h->alpn) : std::nullopt);

  auto suites = h->suites;
  std::sort(suites.begin(), suites.end());
  std::vector<uint16_t> ext;
  for (uint16_t e : h->extensiones)
    if (e != 0x0000 && e != 0x0010) ext.push_back(e);
  std::sort(ext.begin(), ext.end());
  std::string c;
  if (!ext.empty()) {
    c = lista(ext);
    const auto firmas = sin_grease(h->firmas);
    if (!firmas.empty()) c += "_" + lista(firmas);
  }
  return a + "_" + suma12(lista(suites)) + "_" + suma12(c);
}

}  // namespace keldo_red::ja4
