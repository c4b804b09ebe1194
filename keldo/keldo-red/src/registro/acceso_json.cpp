// The JSON line of a record, written by hand: the key order, number forms and escapes are part
// of the format that other tools read, and a general JSON library lays them out differently.
// Everything is written through a pointer into room reserved once for the whole line.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "acceso_direccion.hpp"
#include "acceso_json.hpp"
#include "acceso_utf8.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

// Room for one number as `flotante` or `entero` write it.
constexpr std::size_t kLargoFlotante = 48, kLargoEntero = 24;
// Room for every key, bracket and literal of the line, with a wide margin (a short text is
// written as a whole word).
constexpr std::size_t kLargoFijo = 1024;
// The most one byte of a text becomes: "\u00XX".
constexpr std::size_t kPorByte = 6;

constexpr auto especial = [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; };

char* poner(char* p, std::string_view t) { return std::copy(t.begin(), t.end(), p); }

// Only for the bytes `especial` picks.
char* escapar(char c, char* p) {
  switch (c) {
    case '"': return poner(p, "\\\"");
    case '\\': return poner(p, "\\\\");
    case '\b': return poner(p, "\\b");
    case '\t': return poner(p, "\\t");
    case '\n': return poner(p, "\\n");
    case '\f': return poner(p, "\\f");
    case '\r': return poner(p, "\\r");
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  p = poner(p, "\\u00");
  *p++ = kHex[(c >> 4) & 0xF];
  *p++ = kHex[c & 0xF];
  return p;
}

constexpr std::uint64_t kUnos = 0x0101010101010101, kAltos = 0x8080808080808080;

// Whether any of the eight bytes of `w` is one `especial` picks or not ASCII.
bool con_trabajo(std::uint64_t w) {
  // Bytes below `n` (at most 0x80) exist in `x` exactly when this is not zero.
  const auto menor = [](std::uint64_t x, std::uint64_t n) { return (x - kUnos * n) & ~x & kAltos; };
  return ((w & kAltos) | menor(w, 0x20) | menor(w ^ (kUnos * '"'), 1) | menor(w ^ (kUnos * '\\'), 1)) != 0;
}

std::uint64_t palabra(const char* d) {
  std::uint64_t w;
  std::memcpy(&w, d, sizeof w);
  return w;
}

// How many leading bytes of `t` go into a JSON string as they are: ASCII that `especial` lets
// through. Nearly every text of a record is all such bytes, so they are checked eight at a
// time (the tail as the last eight) and copied in one piece.
std::size_t llanos(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  if (n >= 8) {
    for (; i + 8 <= n; i += 8)
      if (con_trabajo(palabra(t.data() + i))) break;
    // The last eight bytes overlap some already checked.
    if (i < n && i + 8 > n && !con_trabajo(palabra(t.data() + n - 8))) return n;
  }
  while (i < n && static_cast<unsigned char>(t[i]) < 0x80 && !especial(t[i])) ++i;
  return i;
}

// The bytes of a text of at most eight, in one word padded with spaces (which need no work),
// read without a call: two overlapping loads.
std::uint64_t corto(std::string_view t) {
  const auto* d = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, d, 4);
    std::memcpy(&b, d + n - 4, 4);
    w = a | (std::uint64_t{b} << ((n - 4) * 8));
  } else if (n > 0) {
    w = d[0] | (std::uint64_t{d[n / 2]} << (n / 2 * 8)) | (std::uint64_t{d[n - 1]} << ((n - 1) * 8));
  }
  return n == 8 ? w : w | (kUnos * ' ') << (n * 8);
}

// Escaped, and with every bad UTF-8 sequence replaced. Room for a short text is a whole word.
char* sin_comillas(char* p, std::string_view t) {
  if (t.size() <= 8) {
    const std::uint64_t w = corto(t);
    if (!con_trabajo(w)) {
      std::memcpy(p, &w, sizeof w);
      return p + t.size();
    }
  }
  const std::size_t n = llanos(t);
  p = poner(p, t.substr(0, n));
  if (n < t.size()) p = copiar_utf8(p, t.substr(n), especial, escapar);
  return p;
}

char* texto(char* p, std::string_view t) {
  *p++ = '"';
  p = sin_comillas(p, t);
  *p++ = '"';
  return p;
}

char* entero(char* p, std::uint64_t v) { return std::to_chars(p, p + kLargoEntero, v).ptr; }

// Fewest significant digits that read back the same value; plain decimal with a fraction for
// magnitudes in [1e-5, 1e16), otherwise d[.ddd]e±x.
char* flotante(char* p, double v) {
  if (!std::isfinite(v)) return poner(p, "null");
  if (v == 0.0) return poner(p, std::signbit(v) ? "-0.0" : "0.0");
  const double abs = std::fabs(v);
  if (abs >= 1e-5 && abs < 1e16) {
    // Below 1e16 the shortest fixed form has the shortest form's digits, and costs less than
    // taking the scientific one apart.
    char* const inicio = p;
    p = std::to_chars(p, p + kLargoFlotante - 2, v, std::chars_format::fixed).ptr;
    if (std::find(inicio, p, '.') == p) p = poner(p, ".0");
    return p;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  const std::size_t e_pos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mantisa = sci.substr(0, e_pos);
  if (mantisa.front() == '-') {
    *p++ = '-';
    mantisa.remove_prefix(1);
  }
  char cifras_buf[24] = {};
  std::size_t n_cifras = 0;
  for (char c : mantisa)
    if (c != '.') cifras_buf[n_cifras++] = c;
  const std::string_view cifras(cifras_buf, n_cifras);
  *p++ = cifras[0];
  if (cifras.size() > 1) {
    *p++ = '.';
    p = poner(p, cifras.substr(1));
  }
  *p++ = 'e';
  *p++ = exp < 0 ? '-' : '+';
  return entero(p, static_cast<std::uint64_t>(std::abs(exp)));
}

char* direccion(char* p, const Ip& ip, Privacidad privacidad) {
  *p++ = '"';
  p = escribir_direccion(p, ip, privacidad);
  *p++ = '"';
  return p;
}

char* texto_o_null(char* p, const std::optional<std::string_view>& t) { return t ? texto(p, *t) : poner(p, "null"); }

// `"Clave":["texto"]`, after a comma unless it opens its object.
char* en_lista(char* p, std::string_view clave_citada, std::string_view t) {
  if (p[-1] != '{') *p++ = ',';
  p = poner(p, clave_citada);
  p = poner(p, ":[");
  p = texto(p, t);
  *p++ = ']';
  return p;
}

std::size_t largo(const std::optional<std::string_view>& t) { return t ? t->size() : 0; }

}  // namespace

std::size_t cota_json(const Linea& l) {
  std::size_t textos = l.sitio.size() + l.proto.size() + l.metodo.size() + l.host.size() + l.uri.size() +
                       l.terminal.size() + largo(l.agente) + largo(l.referente) + largo(l.ja4) + largo(l.usuario) +
                       largo(l.tipo) + largo(l.destino);
  if (l.tls) textos += l.tls->first.size() + l.tls->second.size();
  return kLargoFijo + 2 * kLargoFlotante + 3 * kLargoEntero + 2 * kLargoDireccion + kPorByte * textos;
}

// The layout is fixed, so it is written as the literal text between the values.
char* escribir_json(char* p, const Linea& l, Privacidad ip) {
  p = poner(p, R"({"bytes_read":0,"duration":)");
  p = flotante(p, l.duracion);
  p = poner(p, R"(,"keldo":{"destino":)");
  p = texto_o_null(p, l.destino);
  if (l.ja4) {
    p = poner(p, R"(,"ja4":)");
    p = texto(p, *l.ja4);
  }
  p = poner(p, R"(,"ruta":)");
  p = l.ruta ? entero(p, *l.ruta) : poner(p, "null");
  p = poner(p, R"(,"terminal":)");
  p = texto(p, l.terminal);
  p = poner(p, R"(},"level":"info","logger":"http.log.access.)");
  p = sin_comillas(p, l.sitio);
  p = poner(p, R"(","msg":"handled request","request":{"client_ip":)");
  char* const cliente = p;
  p = direccion(p, l.cliente, ip);
  const std::string_view cliente_escrito(cliente, static_cast<std::size_t>(p - cliente));
  p = poner(p, R"(,"headers":{)");
  if (l.referente) p = en_lista(p, R"("Referer")", *l.referente);
  if (l.agente) p = en_lista(p, R"("User-Agent")", *l.agente);
  p = poner(p, R"(},"host":)");
  p = texto(p, l.host);
  p = poner(p, R"(,"method":)");
  p = texto(p, l.metodo);
  p = poner(p, R"(,"proto":)");
  p = texto(p, l.proto);
  p = poner(p, R"(,"remote_ip":)");
  // Behind no proxy the client is the peer: its address is written once and copied.
  p = l.remoto.ip == l.cliente ? poner(p, cliente_escrito) : direccion(p, l.remoto.ip, ip);
  p = poner(p, R"(,"remote_port":")");
  if (ip == Privacidad::Full) p = entero(p, l.remoto.puerto);
  *p++ = '"';
  if (l.tls) {
    p = poner(p, R"(,"tls":{"proto":)");
    p = texto(p, l.tls->first);
    p = poner(p, R"(,"server_name":)");
    p = texto(p, l.tls->second);
    *p++ = '}';
  }
  p = poner(p, R"(,"uri":)");
  p = texto(p, l.uri);
  p = poner(p, R"(},"resp_headers":{)");
  if (l.tipo) p = en_lista(p, R"("Content-Type")", *l.tipo);
  p = poner(p, R"(},"size":)");
  p = entero(p, l.tamano);
  p = poner(p, R"(,"status":)");
  p = entero(p, l.estado);
  p = poner(p, R"(,"ts":)");
  p = flotante(p, l.ts);
  p = poner(p, R"(,"user_id":)");
  p = texto(p, l.usuario.value_or(std::string_view()));
  *p++ = '}';
  return p;
}

std::string_view json_temporal(const Linea& linea, Privacidad ip, std::string_view fin) {
  // Room for lines of usual length stays with the thread; a longer line gets room that the
  // thread's next line gives back.
  constexpr std::size_t kRetenido = std::size_t{64} << 10;
  thread_local std::string corriente, largo;
  const std::size_t cota = cota_json(linea) + fin.size();
  std::string* bufer = &corriente;
  if (cota > kRetenido) {
    bufer = &largo;
  } else if (largo.capacity() > 0) {
    std::string().swap(largo);
  }
  if (bufer->size() < cota) bufer->resize(std::max(cota, std::min(kRetenido, 2 * bufer->size())));
  char* p = escribir_json(bufer->data(), linea, ip);
  p = poner(p, fin);
  return std::string_view(bufer->data(), static_cast<std::size_t>(p - bufer->data()));
}

void json_en(std::string& s, const Linea& linea, Privacidad ip) { s.append(json_temporal(linea, ip)); }

std::string json_de(const Linea& linea, Privacidad ip) { return std::string(json_temporal(linea, ip)); }

}  // namespace keldo_red::acceso
