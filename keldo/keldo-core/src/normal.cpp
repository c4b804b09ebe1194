#include "keldo_core/normal.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/utf8.hpp"

namespace keldo_core::normal {

namespace {

struct Textos {
  const char* mensaje;
  const char* nombre;
};

constexpr std::array<Textos, 6> kTextos = {{
    {"la ruta no empieza con /", "NoAbsoluta"},
    {"escape % incompleto", "EscapeRoto"},
    {"NUL en la ruta", "Nulo"},
    {"barra escapada adentro de un segmento", "BarraEscondida"},
    {"la ruta no es UTF-8", "NoUtf8"},
    {"'..' sale de la raíz", "SubeDeMas"},
}};

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass: "%2525" gives "%25", which is never decoded again.
base::Resultado<std::string, RutaMala> decodificar(std::string_view ruta) {
  std::string out;
  out.reserve(ruta.size());
  for (size_t i = 0; i < ruta.size(); ++i) {
    char c = ruta[i];
    if (c == '%') {
      if (i + 2 >= ruta.size()) return base::fallo(RutaMala::EscapeRoto);
      const int alto = valor_hex(ruta[i + 1]);
      const int bajo = valor_hex(ruta[i + 2]);
      if (alto < 0 || bajo < 0) return base::fallo(RutaMala::EscapeRoto);
      c = static_cast<char>(alto * 16 + bajo);
      i += 2;
      if (c == '/') return base::fallo(RutaMala::BarraEscondida);
    }
    if (c == '\0') return base::fallo(RutaMala::Nulo);
    if (c == '\\') return base::fallo(RutaMala::BarraEscondida);
    out += c;
  }
  return out;
}

// The bytes a path keeps as they are, as a table: every proxied request's path is looked at.
constexpr std::array<bool, 256> kCopiable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  for (const char c : std::string_view("!$&'()*+,-./:;=@_~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool es_copiable(char c) { return kCopiable[static_cast<unsigned char>(c)]; }

// What a byte means to a path already in normal form: most are plain; the others need a look.
enum Clase : uint8_t { kLlano, kBarra, kVedado, kNoAscii, kEscape };
constexpr std::array<uint8_t, 256> kClases = [] {
  std::array<uint8_t, 256> c{};
  c['/'] = kBarra;
  c['\0'] = kVedado;
  c['\\'] = kVedado;
  c['%'] = kEscape;
  for (size_t b = 0x80; b < 256; ++b) c[b] = kNoAscii;
  return c;
}();

// "." or "..".
bool punto_o_dos(std::string_view ruta, size_t inicio, size_t largo) {
  return ruta[inicio] == '.' && (largo == 1 || (largo == 2 && ruta[inicio + 1] == '.'));
}

// `es_normal`, in one pass over the bytes; with `sin_escapes`, a "%" makes it false too.
bool normal_en_una_pasada(std::string_view ruta, bool sin_escapes) {
  if (!ruta.starts_with('/')) return false;
  bool ascii = true;
  size_t inicio = 1;
  for (size_t i = 1; i < ruta.size(); ++i) {
    switch (kClases[static_cast<unsigned char>(ruta[i])]) {
      case kLlano:
        break;
      case kBarra:
        if (i == inicio || punto_o_dos(ruta, inicio, i - inicio)) return false;
        inicio = i + 1;
        break;
      case kVedado:
        return false;
      case kNoAscii:
        ascii = false;
        break;
      case kEscape:
        if (sin_escapes) return false;
        break;
    }
  }
  // The last segment may be empty (a closing "/"), never "." or "..".
  const size_t largo = ruta.size() - inicio;
  if (largo != 0 && largo <= 2 && punto_o_dos(ruta, inicio, largo)) return false;
  return ascii || base::utf8_valido(ruta);
}

}  // namespace

std::string mensaje(RutaMala r) { return kTextos[static_cast<size_t>(r)].mensaje; }
std::string depuracion(RutaMala r) { return kTextos[static_cast<size_t>(r)].nombre; }

base::Resultado<std::string, RutaMala> normalizar(std::string_view ruta) {
  if (ruta.empty() || ruta.front() != '/') return base::fallo(RutaMala::NoAbsoluta);
  // Most paths are canonical already; without escapes, decoding changes nothing either.
  if (normal_en_una_pasada(ruta, true)) return std::string(ruta);
  auto decodificado = decodificar(ruta);
  if (!decodificado) return base::fallo(decodificado.error());
  std::string texto = std::move(decodificado).valor();
  if (!base::utf8_valido(texto)) return base::fallo(RutaMala::NoUtf8);
  const std::string_view vista = texto;
  const bool barra_final = vista.ends_with("/") || vista.ends_with("/.") || vista.ends_with("/..");

  // The result is written over the decoded text: each kept segment moves left or stays, so
  // what is still to be read is never overwritten.
  size_t escrito = 0;
  for (size_t inicio = 0; inicio <= vista.size();) {
    size_t fin = vista.find('/', inicio);
    if (fin == std::string_view::npos) fin = vista.size();
    const size_t largo = fin - inicio;
    const std::string_view pieza = vista.substr(inicio, largo);
    if (pieza == "..") {
      if (escrito == 0) return base::fallo(RutaMala::SubeDeMas);
      escrito = std::string_view(texto.data(), escrito).rfind('/');
    } else if (!pieza.empty() && pieza != ".") {
      texto[escrito] = '/';
      std::memmove(texto.data() + escrito + 1, texto.data() + inicio, largo);
      escrito += 1 + largo;
    }
    inicio = fin + 1;
  }
  texto.resize(escrito);
  if (barra_final || escrito == 0) texto += '/';
  return texto;
}

bool es_normal(std::string_view ruta) { return normal_en_una_pasada(ruta, false); }

std::string codificar(std::string_view ruta) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Nearly every path needs no escape: copied whole.
  if (std::all_of(ruta.begin(), ruta.end(), es_copiable)) return std::string(ruta);
  std::string out;
  out.reserve(ruta.size());
  for (const char c : ruta) {
    const auto b = static_cast<unsigned char>(c);
    if (es_copiable(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace keldo_core::normal
