/*
 * Reads and writes the text formats of web forms: urlencoded fields, percent encoding, HTML
 * escaping, cookies, multipart bodies and upload names. The multipart reader takes the body in
 * chunks of whatever size. `leer` looks for delimiters, hands the bytes between them to `parte`
 * and calls `frontera` at each one, while `terminar` gives the result once the body is over. File
 * content goes to an optional destination as it arrives, and the reader itself keeps only its
 * position and length.
 */
#include "pelmo_panel/forma.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/utf8.hpp"

namespace pelmo_panel::forma {

namespace {

// Returns -1 for a character that is not a hex digit, which `decodificar` uses as its test.
int digito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kBlancos = " \t\r\n\f\v";

std::string_view recortar(std::string_view s) {
  const auto i = s.find_first_not_of(kBlancos);
  if (i == std::string_view::npos) return {};
  return s.substr(i, s.find_last_not_of(kBlancos) - i + 1);
}

// Strips all quotes at either end, paired or not.
std::string_view sin_comillas(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Calls `f` with each piece of `s` between `sep`, empty ones included.
template <class F>
void trozos(std::string_view s, char sep, F&& f) {
  for (;;) {
    const auto i = s.find(sep);
    // Without a separator `i` is `npos` and the piece is the whole rest, so an empty text still
    // gives one call.
    f(s.substr(0, i));
    if (i == std::string_view::npos) return;
    s.remove_prefix(i + 1);
  }
}

// Entries must be lower case, since `nombre_de_medio` compares them with a name already lowered.
constexpr std::array<std::string_view, 29> kMedios = {
    "jpg", "jpeg", "png", "gif", "webp", "avif", "bmp", "ico",  "tif",  "tiff", "mp4", "m4v", "webm", "ogv", "mov",
    "mp3", "m4a",  "aac", "ogg", "oga",  "opus", "wav", "flac", "weba", "pdf",  "woff", "woff2", "ttf", "otf"};

// The first value of the parameter `clave=` among the ";"-separated pieces of `linea`.
std::optional<std::string_view> parametro(std::string_view linea, std::string_view clave) {
  // `trozos` cannot be stopped early, so the test on `hallado` is what keeps the first match. A
  // piece must begin with the key, so "name=" does not match "filename=". The view returned points
  // into `linea`.
  std::optional<std::string_view> hallado;
  trozos(linea, ';', [&](std::string_view p) {
    p = recortar(p);
    if (!hallado && p.starts_with(clave)) hallado = sin_comillas(p.substr(clave.size()));
  });
  return hallado;
}

}  // namespace

// Splits before decoding, so an encoded "&" or "=" stays inside its value. A repeated key keeps
// its last value and a key without "=" gets an empty one: "a=1&b&a=2" gives a=2 and b empty.
Campos campos(std::string_view texto) {
  Campos c;
  trozos(texto, '&', [&](std::string_view p) {
    if (p.empty()) return;
    const auto igual = p.find('=');
    std::string clave = decodificar(p.substr(0, igual));
    std::string valor = igual == std::string_view::npos ? std::string() : decodificar(p.substr(igual + 1));
    c.insert_or_assign(std::move(clave), std::move(valor));
  });
  return c;
}

std::string decodificar(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or invalid escape is copied as it stands: "%41" gives "A", but "%4" and "%zz"
    // remain.
    if (s[i] == '%' && i + 2 < s.size() && digito(s[i + 1]) >= 0 && digito(s[i + 2]) >= 0) {
      bytes += static_cast<char>(digito(s[i + 1]) * 16 + digito(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      bytes += ' ';
    } else {
      bytes += s[i];
    }
  }
  // Repaired only at the end, because one character may be spread over several escapes.
  return base::utf8_reparado(bytes);
}

// Works on bytes, so "ñ" becomes "%C3%B1". A space becomes "%20", not "+", and `decodificar` turns
// it back.
std::string codificar(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      r += c;
    } else {
      r += '%';
      r += kHex[b >> 4];
      r += kHex[b & 15];
    }
  }
  return r;
}

std::string esc(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 8);
  // Every page escapes its texts per request: the runs between special characters go whole.
  static constexpr auto kEspecial = [] {
    // A character added to this set also needs its own case below, because `default` stands for
    // the apostrophe.
    std::array<bool, 256> t{};
    for (const char c : std::string_view("&<>\"'")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  const auto especial = [](char c) { return kEspecial[static_cast<unsigned char>(c)]; };
  for (;;) {
    const auto i = std::find_if(s.begin(), s.end(), especial);
    r.append(s.begin(), i);
    if (i == s.end()) return r;
    const char c = *i;
    s.remove_prefix(static_cast<std::size_t>(i - s.begin()) + 1);
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += "&#39;";
    }
  }
}

// The first cookie whose name matches exactly wins, and its value is returned without decoding.
std::optional<std::string> cookie(std::optional<std::string_view> texto, std::string_view nombre) {
  if (!texto) return std::nullopt;
  std::optional<std::string> hallado;
  trozos(*texto, ';', [&](std::string_view p) {
    if (hallado) return;
    p = recortar(p);
    const auto igual = p.find('=');
    if (igual == std::string_view::npos || p.substr(0, igual) != nombre) return;
    hallado = std::string(p.substr(igual + 1));
  });
  return hallado;
}

// Reads a body that is already whole in memory. The file's bytes in the result are a view of
// `cuerpo`, which must outlive it.
std::optional<Multiparte> multiparte(std::string_view tipo, base::VistaBytes cuerpo) {
  auto lector = LectorMultiparte::para(tipo, nullptr);
  if (!lector) return std::nullopt;
  lector->leer(cuerpo);
  auto m = lector->terminar();
  if (m && m->archivo) m->archivo->bytes = cuerpo.subspan(lector->archivo_desde(), lector->archivo_largo());
  return m;
}

std::optional<LectorMultiparte> LectorMultiparte::para(std::string_view tipo, Destino* destino) {
  const auto frontera = parametro(tipo, "boundary=");
  if (!frontera) return std::nullopt;
  // A "boundary=X" gives the delimiter "--X". The two dashes ensure a length of at least 2, so `d
  // - 1` in `leer` is never zero.
  return LectorMultiparte("--" + std::string(*frontera), destino);
}

LectorMultiparte::LectorMultiparte(std::string delimitador, Destino* destino)
    : delimitador_(std::move(delimitador)), destino_(destino) {}

// Up to `d - 1` bytes at the end of a chunk may begin a delimiter, so they wait in `retenido_`.
// With "--X" and the chunks "ab-" and "-Xc", the first passes on "a" and keeps "b-". The second
// joins "b--X", finds the delimiter at 1, passes on "b" and goes on with "c".
void LectorMultiparte::leer(base::VistaBytes trozo) {
  std::string_view t = base::como_texto(trozo);
  const std::size_t d = delimitador_.size();
  if (!retenido_.empty()) {
    // A delimiter that begins in the bytes kept from before ends within the next d - 1.
    const std::string puente = retenido_ + std::string(t.substr(0, d - 1));
    const std::size_t antes = retenido_.size();
    retenido_.clear();
    if (const auto i = puente.find(delimitador_); i != std::string::npos) {
      parte(std::string_view(puente).substr(0, i));
      frontera();
      // The kept bytes are too few to hold a delimiter, so the match ends inside `t` and the count
      // is positive: 1 + 3 - 2 = 2 in the example above.
      t.remove_prefix(i + d - antes);
    } else if (t.size() < d - 1) {
      // The chunk is so short that it lies wholly in `puente`; the end is kept again, since a
      // delimiter may need several more chunks.
      const std::size_t guardar = std::min(puente.size(), d - 1);
      parte(std::string_view(puente).substr(0, puente.size() - guardar));
      retenido_ = puente.substr(puente.size() - guardar);
      return;
    } else {
      // No delimiter begins in the kept bytes, so they are content. `t` is still untouched and is
      // searched whole below.
      parte(std::string_view(puente).substr(0, antes));
    }
  }
  while (const void* hallado = ::memmem(t.data(), t.size(), delimitador_.data(), d)) {
    const auto i = static_cast<std::size_t>(static_cast<const char*>(hallado) - t.data());
    parte(t.substr(0, i));
    frontera();
    t.remove_prefix(i + d);
  }
  const std::size_t guardar = std::min(t.size(), d - 1);
  parte(t.substr(0, t.size() - guardar));
  retenido_.assign(t.substr(t.size() - guardar));
}

void LectorMultiparte::parte(std::string_view bytes) {
  // Counted in every state, even for ignored bytes, so that `posicion_` stays the offset in the
  // whole body.
  posicion_ += bytes.size();
  if (roto_ || bytes.empty()) return;
  switch (estado_) {
    case Estado::Preambulo:
    case Estado::Descarte:
      return;
    case Estado::Campo:
      contenido_.append(bytes);
      return;
    case Estado::Archivo:
      recibidos_ += bytes.size();
      // The last two bytes are remembered across calls, because the line break before a delimiter
      // may arrive split.
      ultimos_[0] = bytes.size() >= 2 ? bytes[bytes.size() - 2] : ultimos_[1];
      ultimos_[1] = bytes.back();
      if (destino_) destino_->datos(base::vista(bytes));
      return;
    case Estado::Cabeza:
      break;
  }
  cabeza_.append(bytes);
  if (cabeza_.size() < 2) return;
  // A line break right after the delimiter is no part of the head.
  const std::size_t inicio = cabeza_.starts_with("\r\n") ? 2 : 0;
  const auto vacia = cabeza_.find("\r\n\r\n", std::max(inicio, buscado_));
  if (vacia == std::string::npos) {
    // The next search starts three bytes before the end, as the four-byte empty line may straddle
    // two calls.
    buscado_ = cabeza_.size() - std::min<std::size_t>(cabeza_.size(), 3);
    return;
  }
  cabeza_entera(inicio, vacia);
}

// The head is whole: the part is a field, a file, or malformed (which counts once the part is
// closed); what followed the empty line is the content's beginning.
void LectorMultiparte::cabeza_entera(std::size_t inicio, std::size_t vacia) {
  const std::string cabeza = base::utf8_reparado(std::string_view(cabeza_).substr(inicio, vacia - inicio));
  std::optional<std::string> disposicion;
  trozos(cabeza, '\n', [&](std::string_view linea) {
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    // 19 is the length of "content-disposition"; the first such line is used, in upper or lower
    // case.
    if (disposicion || linea.size() < 19) return;
    std::string comienzo(linea.substr(0, 19));
    for (char& c : comienzo) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (comienzo == "content-disposition") disposicion = std::string(linea);
  });
  const auto nombre = disposicion ? parametro(*disposicion, "name=") : std::nullopt;
  // Copied before `cabeza_` is cleared, because these bytes already belong to the content.
  const std::string resto = cabeza_.substr(vacia + 4);
  // `cabeza_` begins at `desde_parte_`: a part that starts at 5 with its empty line at 40 has its
  // content at 49.
  desde_contenido_ = desde_parte_ + vacia + 4;
  cabeza_.clear();
  if (!nombre) {
    estado_ = Estado::Descarte;
    return;
  }
  const auto archivo = parametro(*disposicion, "filename=");
  // A file input left unused sends an empty file name; such a part is kept as a field.
  if (archivo && !archivo->empty()) {
    estado_ = Estado::Archivo;
    nombre_archivo_ = std::string(*archivo);
    recibidos_ = 0;
    if (destino_) destino_->archivo_nuevo();
  } else {
    estado_ = Estado::Campo;
    nombre_ = std::string(*nombre);
    contenido_.clear();
  }
  posicion_ -= resto.size();  // `parte` counts them again
  parte(resto);
}

// `leer` calls this after passing on all bytes before the delimiter, so the open part is complete
// and can be closed.
void LectorMultiparte::frontera() {
  posicion_ += delimitador_.size();
  if (roto_) return;
  // The content ends before the line break that precedes the delimiter, if one does; an empty
  // part, or a head without its empty line, makes the whole body malformed.
  switch (estado_) {
    case Estado::Preambulo:
      break;
    case Estado::Cabeza:
    case Estado::Descarte:
      roto_ = true;
      return;
    case Estado::Campo:
      // A field left blank still brings its line break, so it is not empty here and is stored as
      // an empty value.
      if (contenido_.empty()) {
        roto_ = true;
        return;
      }
      if (contenido_.ends_with("\r\n")) contenido_.resize(contenido_.size() - 2);
      campos_.insert_or_assign(nombre_, base::utf8_reparado(contenido_));
      break;
    case Estado::Archivo: {
      if (recibidos_ == 0) {
        roto_ = true;
        return;
      }
      // With a single byte received, `ultimos_[0]` may be left over from an earlier file, hence
      // the size test.
      const bool salto = recibidos_ >= 2 && ultimos_[0] == '\r' && ultimos_[1] == '\n';
      // Ten bytes that end in a line break count as 8. The destination has already been handed
      // those two, and `archivo_cerrado` tells it the real length.
      largo_archivo_ = recibidos_ - (salto ? 2 : 0);
      // Kept apart from `desde_contenido_`, which the parts that follow overwrite.
      desde_archivo_ = desde_contenido_;
      archivo_ = Archivo{nombre_archivo_, {}};
      if (destino_) destino_->archivo_cerrado(largo_archivo_);
      break;
    }
  }
  estado_ = Estado::Cabeza;
  cabeza_.clear();
  buscado_ = 0;
  desde_parte_ = posicion_;
}

// What follows the last delimiter, such as its closing "--", is an unfinished head and is ignored.
std::optional<Multiparte> LectorMultiparte::terminar() const {
  if (roto_) return std::nullopt;
  return Multiparte{campos_, archivo_};
}

// Reduces a client's file name to lower-case letters, digits, "-", "." and "_", without its
// folders: "C:\fotos\Mi Foto.JPG" gives "mi-foto.jpg". Names that are empty, begin with a dot or
// contain ".." are refused.
std::optional<std::string> nombre_seguro(std::string_view nombre) {
  if (const auto barra = nombre.find_last_of("/\\"); barra != std::string_view::npos)
    nombre.remove_prefix(barra + 1);
  nombre = recortar(nombre);
  if (nombre.empty() || nombre.front() == '.' || nombre.find("..") != std::string_view::npos) return std::nullopt;
  std::string r;
  while (!nombre.empty()) {
    const auto c = static_cast<unsigned char>(nombre.front());
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z')
        r += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
        r += static_cast<char>(c);
      else
        r += '-';
      nombre.remove_prefix(1);
    } else {
      // A whole character becomes one "-", so "niño.png" gives "ni-o.png". A length of 0 still
      // advances one byte, or the loop would not end.
      const std::size_t largo = base::largo_utf8(nombre);
      r += '-';
      nombre.remove_prefix(largo == 0 ? 1 : largo);
    }
  }
  if (r.size() > 120) return std::nullopt;
  return r;
}

// Only what follows the last dot counts: "a.png.exe" is refused, and so is a name without a dot.
std::optional<std::string> nombre_de_medio(std::string_view nombre) {
  auto seguro = nombre_seguro(nombre);
  if (!seguro) return std::nullopt;
  const auto punto = seguro->rfind('.');
  if (punto == std::string::npos) return std::nullopt;
  const std::string_view ext = std::string_view(*seguro).substr(punto + 1);
  for (const auto m : kMedios)
    if (m == ext) return seguro;
  return std::nullopt;
}

}  // namespace pelmo_panel::forma
