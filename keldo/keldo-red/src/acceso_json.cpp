// The JSON line of a record, written by hand: the key order, number forms and escapes are part
// of the format that other tools read, and a general JSON library lays them out differently.
#include <charconv>
#include <cmath>
#include <string>

#include "acceso_direccion.hpp"
#include "acceso_utf8.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

// Without the cast, a negative `char` would compare below 0x20 and pass for a control character.
bool especial(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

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

void texto(std::string& s, std::string_view t) {
  s.push_back('"');
  copiar_utf8(s, t, especial, escapar);
  s.push_back('"');
}

void entero(std::string& s, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// Fewest significant digits that read back the same value; plain decimal with a fraction for
// magnitudes in [1e-5, 1e16), otherwise d[.ddd]e±x.
void flotante(std::string& s, double v) {
  // JSON has no form for infinities or NaN.
  if (!std::isfinite(v)) {
    s += "null";
    return;
  }
  // Zero lies below 1e-5 and would otherwise leave through the exponent form as 0e+0.
  if (v == 0.0) {
    s += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[40];
  // With no precision given, this yields the shortest digits that round-trip: 1234.5 gives
  // 1.2345e+03, from which digits and exponent are taken apart.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  const std::size_t e_pos = sci.find('e');
  int exp = 0;
  // `from_chars` accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mantisa = sci.substr(0, e_pos);
  if (mantisa.front() == '-') {
    s.push_back('-');
    mantisa.remove_prefix(1);
  }
  char cifras_buf[24];
  std::size_t n_cifras = 0;
  // Without its point the mantissa is a plain run of digits: 12345 with exponent 3.
  for (char c : mantisa)
    if (c != '.') cifras_buf[n_cifras++] = c;
  const std::string_view cifras(cifras_buf, n_cifras);
  const double abs = std::fabs(v);
  if (abs >= 1e-5 && abs < 1e16) {
    if (exp >= 0) {
      const std::size_t enteras = static_cast<std::size_t>(exp) + 1;
      // 1500 has digits 15 and exponent 3, so four integer places: two zeros are added, giving
      // 1500.0.
      if (cifras.size() <= enteras) {
        s += cifras;
        s.append(enteras - cifras.size(), '0');
        s += ".0";
      } else {
        // 1234.5 has five digits for four integer places, so the point falls after 1234.
        s += cifras.substr(0, enteras);
        s.push_back('.');
        s += cifras.substr(enteras);
      }
    } else {
      // 0.00025 has exponent -4, so three zeros go between the point and the digits 25.
      s += "0.";
      s.append(static_cast<std::size_t>(-exp - 1), '0');
      s += cifras;
    }
    return;
  }
  s.push_back(cifras[0]);
  if (cifras.size() > 1) {
    s.push_back('.');
    s += cifras.substr(1);
  }
  // The sign is written here and the exponent without padding: 1.5e-07 leaves as 1.5e-7.
  s.push_back('e');
  s.push_back(exp < 0 ? '-' : '+');
  entero(s, static_cast<std::uint64_t>(std::abs(exp)));
}

void clave(std::string& s, std::string_view k) {
  // A comma is due unless an object was just opened, so `s` must already hold that brace. Keys go
  // in unescaped: pass only names that need no escaping.
  if (s.back() != '{') s.push_back(',');
  s.push_back('"');
  s += k;
  s += "\":";
}

void direccion(std::string& s, const Ip& ip, Privacidad privacidad) {
  s.push_back('"');
  escribir_direccion(s, ip, privacidad);
  s.push_back('"');
}

void opcional_en_lista(std::string& s, std::string_view k, const std::optional<std::string_view>& v) {
  // An absent value leaves the key out, while a present but empty one gives a list with one empty
  // text.
  if (!v) return;
  clave(s, k);
  s.push_back('[');
  texto(s, *v);
  s.push_back(']');
}

}  // namespace

void json_en(std::string& s, const Linea& l, Privacidad ip) {
  s.push_back('{');
  clave(s, "bytes_read");
  s.push_back('0');
  clave(s, "duration");
  flotante(s, l.duracion);

  clave(s, "keldo");
  s.push_back('{');
  clave(s, "destino");
  // Absent `destino` and `ruta` are written as null, so their keys are in every line; an absent
  // `ja4` loses its key.
  if (l.destino) texto(s, *l.destino); else s += "null";
  if (l.ja4) {
    clave(s, "ja4");
    texto(s, *l.ja4);
  }
  clave(s, "ruta");
  if (l.ruta) entero(s, *l.ruta); else s += "null";
  clave(s, "terminal");
  texto(s, l.terminal);
  s.push_back('}');

  clave(s, "level");
  s += "\"info\"";
  clave(s, "logger");
  s += "\"http.log.access.";
  // The name continues a string opened above, so it is escaped without the quotes `texto` would
  // add.
  copiar_utf8(s, l.sitio, especial, escapar);
  s.push_back('"');
  clave(s, "msg");
  s += "\"handled request\"";

  clave(s, "request");
  s.push_back('{');
  clave(s, "client_ip");
  direccion(s, l.cliente, ip);
  clave(s, "headers");
  s.push_back('{');
  opcional_en_lista(s, "Referer", l.referente);
  opcional_en_lista(s, "User-Agent", l.agente);
  s.push_back('}');
  clave(s, "host");
  texto(s, l.host);
  clave(s, "method");
  texto(s, l.metodo);
  clave(s, "proto");
  texto(s, l.proto);
  clave(s, "remote_ip");
  direccion(s, l.remoto.ip, ip);
  clave(s, "remote_port");
  s.push_back('"');
  // With any other privacy the key stays and its value is an empty string.
  if (ip == Privacidad::Full) entero(s, l.remoto.puerto);
  s.push_back('"');
  if (l.tls) {
    clave(s, "tls");
    s.push_back('{');
    clave(s, "proto");
    texto(s, l.tls->first);
    clave(s, "server_name");
    texto(s, l.tls->second);
    s.push_back('}');
  }
  clave(s, "uri");
  texto(s, l.uri);
  s.push_back('}');

  clave(s, "resp_headers");
  s.push_back('{');
  opcional_en_lista(s, "Content-Type", l.tipo);
  s.push_back('}');
  clave(s, "size");
  entero(s, l.tamano);
  clave(s, "status");
  entero(s, l.estado);
  clave(s, "ts");
  flotante(s, l.ts);
  clave(s, "user_id");
  // A record without a user gets an empty string, not null.
  texto(s, l.usuario.value_or(std::string_view()));
  s.push_back('}');
}

std::string json_de(const Linea& linea, Privacidad ip) {
  // Gives the object alone; a caller that writes lines adds the line feed.
  std::string s;
  s.reserve(512);
  json_en(s, linea, ip);
  return s;
}

}  // namespace keldo_red::acceso
