// The JSON line of a record, written by hand: the key order, number forms and escapes are part
// of the format that other tools read, and a general JSON library lays them out differently.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "acceso_direccion.hpp"
#include "acceso_utf8.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

constexpr auto especial = [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; };

// Only for the bytes `especial` picks.
void escapar(char c, std::string& s) {
  switch (c) {
    case '"': s += "\\\""; return;
    case '\\': s += "\\\\"; return;
    case '\b': s += "\\b"; return;
    case '\t': s += "\\t"; return;
    case '\n': s += "\\n"; return;
    case '\f': s += "\\f"; return;
    case '\r': s += "\\r"; return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  s += "\\u00";
  s += kHex[(c >> 4) & 0xF];
  s += kHex[c & 0xF];
}

// How many leading bytes of `t` go into a JSON string as they are: ASCII that `especial` lets
// through. Nearly every text of a record is all such bytes, so they are checked eight at a
// time and copied in one piece.
std::size_t llanos(std::string_view t) {
  constexpr std::uint64_t kUnos = 0x0101010101010101, kAltos = 0x8080808080808080;
  // Bytes below `n` (at most 0x80) exist in `x` exactly when this is not zero.
  const auto menor = [](std::uint64_t x, std::uint64_t n) { return (x - kUnos * n) & ~x & kAltos; };
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    if ((w & kAltos) | menor(w, 0x20) | menor(w ^ (kUnos * '"'), 1) | menor(w ^ (kUnos * '\\'), 1)) break;
  }
  while (i < t.size() && static_cast<unsigned char>(t[i]) < 0x80 && !especial(t[i])) ++i;
  return i;
}

// Escaped, and with every bad UTF-8 sequence replaced.
void sin_comillas(std::string& s, std::string_view t) {
  const std::size_t n = llanos(t);
  s.append(t.data(), n);
  if (n < t.size()) copiar_utf8(s, t.substr(n), especial, escapar);
}

void texto(std::string& s, std::string_view t) {
  s.push_back('"');
  sin_comillas(s, t);
  s.push_back('"');
}

void entero(std::string& s, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// Fewest significant digits that read back the same value; plain decimal with a fraction for
// magnitudes in [1e-5, 1e16), otherwise d[.ddd]e±x.
void flotante(std::string& s, double v) {
  if (!std::isfinite(v)) {
    s += "null";
    return;
  }
  if (v == 0.0) {
    s += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[40];
  const double abs = std::fabs(v);
  if (abs >= 1e-5 && abs < 1e16) {
    // Below 1e16 the shortest fixed form has the shortest form's digits, and costs less than
    // taking the scientific one apart.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    s.append(buf, r.ptr);
    if (std::find(buf, r.ptr, '.') == r.ptr) s += ".0";
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  const std::size_t e_pos = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mantisa = sci.substr(0, e_pos);
  if (mantisa.front() == '-') {
    s.push_back('-');
    mantisa.remove_prefix(1);
  }
  char cifras_buf[24];
  std::size_t n_cifras = 0;
  for (char c : mantisa)
    if (c != '.') cifras_buf[n_cifras++] = c;
  const std::string_view cifras(cifras_buf, n_cifras);
  s.push_back(cifras[0]);
  if (cifras.size() > 1) {
    s.push_back('.');
    s += cifras.substr(1);
  }
  s.push_back('e');
  s.push_back(exp < 0 ? '-' : '+');
  entero(s, static_cast<std::uint64_t>(std::abs(exp)));
}

void direccion(std::string& s, const Ip& ip, Privacidad privacidad) {
  s.push_back('"');
  escribir_direccion(s, ip, privacidad);
  s.push_back('"');
}

void texto_o_null(std::string& s, const std::optional<std::string_view>& t) {
  if (t) texto(s, *t); else s += "null";
}

// `"Clave":["texto"]`, after a comma unless it opens its object.
void en_lista(std::string& s, std::string_view clave_citada, std::string_view t) {
  if (s.back() != '{') s.push_back(',');
  s += clave_citada;
  s += ":[";
  texto(s, t);
  s.push_back(']');
}

}  // namespace

// The layout is fixed, so it is written as the literal text between the values.
void json_en(std::string& s, const Linea& l, Privacidad ip) {
  s += R"({"bytes_read":0,"duration":)";
  flotante(s, l.duracion);
  s += R"(,"keldo":{"destino":)";
  texto_o_null(s, l.destino);
  if (l.ja4) {
    s += R"(,"ja4":)";
    texto(s, *l.ja4);
  }
  s += R"(,"ruta":)";
  if (l.ruta) entero(s, *l.ruta); else s += "null";
  s += R"(,"terminal":)";
  texto(s, l.terminal);
  s += R"(},"level":"info","logger":"http.log.access.)";
  sin_comillas(s, l.sitio);
  s += R"(","msg":"handled request","request":{"client_ip":)";
  direccion(s, l.cliente, ip);
  s += R"(,"headers":{)";
  if (l.referente) en_lista(s, R"("Referer")", *l.referente);
  if (l.agente) en_lista(s, R"("User-Agent")", *l.agente);
  s += R"(},"host":)";
  texto(s, l.host);
  s += R"(,"method":)";
  texto(s, l.metodo);
  s += R"(,"proto":)";
  texto(s, l.proto);
  s += R"(,"remote_ip":)";
  direccion(s, l.remoto.ip, ip);
  s += R"(,"remote_port":")";
  if (ip == Privacidad::Full) entero(s, l.remoto.puerto);
  s.push_back('"');
  if (l.tls) {
    s += R"(,"tls":{"proto":)";
    texto(s, l.tls->first);
    s += R"(,"server_name":)";
    texto(s, l.tls->second);
    s.push_back('}');
  }
  s += R"(,"uri":)";
  texto(s, l.uri);
  s += R"(},"resp_headers":{)";
  if (l.tipo) en_lista(s, R"("Content-Type")", *l.tipo);
  s += R"(},"size":)";
  entero(s, l.tamano);
  s += R"(,"status":)";
  entero(s, l.estado);
  s += R"(,"ts":)";
  flotante(s, l.ts);
  s += R"(,"user_id":)";
  texto(s, l.usuario.value_or(std::string_view()));
  s.push_back('}');
}

std::string json_de(const Linea& linea, Privacidad ip) {
  std::string s;
  s.reserve(1024);
  json_en(s, linea, ip);
  return s;
}

}  // namespace keldo_red::acceso
