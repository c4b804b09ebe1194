/*
 * Reads the tokens of a text through one shared cursor, `p_`, which the public readers advance
 * past what they accept. Blanks and comments are skipped in front of a token, not after it, so
 * after a success the cursor sits just behind the token. A fault throws with a byte offset, so
 * callers get no error value to check and must not expect the cursor to be restored. `nivel_`
 * counts the open brackets and changes how a premature end of the text is worded. Names come back
 * as views into the text, while strings are built anew with escapes resolved and UTF-8 checked.
 */
#include "notacion/lector.hpp"

#include <cstring>

#include "keldo_core/notacion.hpp"

namespace keldo_core::notacion {

namespace {

bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool es_inicio_ident(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool es_digito(char c) { return c >= '0' && c <= '9'; }
bool es_ident(char c) { return es_inicio_ident(c) || es_digito(c); }
// The wider set that only the raw form `r#...` accepts; `identificador` also uses it to spot a
// plain name that runs on into one of these characters.
bool es_ident_crudo(char c) { return es_ident(c) || c == '.' || c == '+' || c == '-'; }

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Like a digit of any base up to 36, so that a digit outside the base is seen as one.
int valor_digito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Expects a code point that UTF-8 can hold; `escape` rules out surrogates and values above
// 0x10FFFF beforehand. U+20AC takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82
// AC.
void agregar_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The first UTF-8 fault of `s`, worded like a standard decoder; empty when `s` is valid.
std::string falta_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) { ++i; continue; }
    size_t largo = 0;
    // Only the second byte has a range that depends on the first. The narrowed limits keep out
    // overlong forms (after E0 and F0), surrogates (after ED) and values above 0x10FFFF (after
    // F4); C0 and C1 fail at once because they could only start overlong forms.
    uint8_t min2 = 0x80, max2 = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) largo = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      largo = 3;
      if (b == 0xE0) min2 = 0xA0;
      if (b == 0xED) max2 = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      largo = 4;
      if (b == 0xF0) min2 = 0x90;
      if (b == 0xF4) max2 = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    for (size_t k = 1; k < largo; ++k) {
      // Tested before each byte is read, so a text cut in the middle of a character counts as
      // incomplete, while a wrong byte inside it counts as invalid with `k` good bytes before it.
      if (i + k >= s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const auto c = static_cast<uint8_t>(s[i + k]);
      const bool bien = k == 1 ? (c >= min2 && c <= max2) : (c >= 0x80 && c <= 0xBF);
      if (!bien) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
    }
    i += largo;
  }
  return {};
}

bool es_plano(std::string_view nombre) {
  if (nombre.empty() || !es_inicio_ident(nombre[0])) return false;
  for (char c : nombre)
    if (!es_ident(c)) return false;
  return true;
}

}  // namespace

std::string citar(std::string_view nombre) {
  return es_plano(nombre) ? "`" + std::string(nombre) + "`" : "`r#" + std::string(nombre) + "`";
}

void Lector::fallar_esperado(std::string mensaje) const {
  // With a bracket still open, running out of text says more than the token that was wanted, so
  // the caller's message is dropped. At level zero that message stays.
  if (p_ >= t_.size() && nivel_ > 0) fallar("Unexpected end of input");
  fallar(std::move(mensaje));
}

void Lector::saltar_blancos() {
  while (p_ < t_.size()) {
    const char c = t_[p_];
    if (es_blanco(c)) {
      ++p_;
    } else if (c == '/') {
      if (p_ + 1 >= t_.size()) {
        // Moves the fault to the end of the text, behind the lone slash.
        ++p_;
        fallar("Unexpected end of input");
      }
      const char d = t_[p_ + 1];
      if (d == '/') {
        const size_t fin = t_.find('\n', p_);
        p_ = fin == std::string_view::npos ? t_.size() : fin + 1;
      } else if (d == '*') {
        saltar_bloque();
      } else {
        // The lead byte tells how long the character is, so the message quotes a whole character
        // and not a broken piece of one; `substr` shortens the length if the text ends first.
        size_t largo = 1;
        const auto b = static_cast<uint8_t>(d);
        if (b >= 0xF0) largo = 4;
        else if (b >= 0xE0) largo = 3;
        else if (b >= 0xC0) largo = 2;
        fallar_en(p_ + 1, "Unexpected byte '" + std::string(t_.substr(p_ + 1, largo)) + "'");
      }
    } else {
      return;
    }
  }
}

void Lector::saltar_bloque() {
  int abiertos = 0;
  while (p_ + 1 < t_.size()) {
    if (t_[p_] == '/' && t_[p_ + 1] == '*') {
      ++abiertos;
      p_ += 2;
    } else if (t_[p_] == '*' && t_[p_ + 1] == '/') {
      p_ += 2;
      if (--abiertos == 0) return;
    } else {
      ++p_;
    }
  }
  p_ = t_.size();
  fallar("Unclosed block comment");
}

void Lector::leer_atributos() {
  static constexpr std::string_view kMalAtributo = "Expected an `#![enable(...)]` attribute";
  while (mirar() == '#') {
    ++p_;
    if (!tomar('!') || !tomar('[')) fallar(std::string(kMalAtributo));
    saltar_blancos();
    // The byte after the word must not continue an identifier, or `enabled` would pass as
    // `enable`.
    if (!t_.substr(p_).starts_with("enable") || (p_ + 6 < t_.size() && es_ident(t_[p_ + 6])))
      fallar(std::string(kMalAtributo));
    p_ += 6;
    if (!tomar('(')) fallar(std::string(kMalAtributo));
    int nombres = 0;
    do {
      // Allows a comma before the closing parenthesis but not an empty list: with no name read
      // yet, `)` goes on to `identificador`, which fails.
      if (mirar() == ')' && nombres > 0) break;
      ++nombres;
      const size_t inicio = p_;
      const std::string_view nombre = identificador();
      if (nombre == "implicit_some") implicit_some_ = true;
      else if (nombre != "unwrap_newtypes" && nombre != "unwrap_variant_newtypes")
        fallar_en(inicio, "Unknown enable switch " + citar(nombre) +
                              ", expected one of `implicit_some`, `unwrap_newtypes`, `unwrap_variant_newtypes`");
    } while (tomar(','));
    if (!tomar(')') || !tomar(']')) fallar("Expected closing `)]` after the enable attribute");
  }
}

void Lector::terminar() {
  if (mirar() != -1) fallar("Non-whitespace trailing characters");
}

// The byte is returned unsigned, so 0xFF gives 255 and cannot be mistaken for the -1 that marks
// the end.
int Lector::mirar() {
  saltar_blancos();
  return p_ < t_.size() ? static_cast<unsigned char>(t_[p_]) : -1;
}

// A false result still leaves the cursor behind any blanks and comments, so a fault raised next
// points at the offending byte.
bool Lector::tomar(char c) {
  if (mirar() != static_cast<unsigned char>(c)) return false;
  ++p_;
  return true;
}

void Lector::esperar(char c, std::string_view mensaje) {
  if (!tomar(c)) fallar_esperado(std::string(mensaje));
}

// The comma is taken before the closing mark is tried, which lets `[1, 2,]` end normally. Without
// a comma the next byte picks the message: in `(1 2)` the 2 could start a value, so the comma is
// what is missing; otherwise the caller's text about the closing mark is used.
bool Lector::seguir(char cierre, std::string_view mensaje_cierre) {
  const bool coma = tomar(',');
  if (tomar(cierre)) return false;
  if (coma) return true;
  const int c = mirar();
  const bool empieza_valor = c != -1 && (es_ident(static_cast<char>(c)) || c == '"' || c == '(' || c == '[' ||
                                         c == '{');
  fallar_esperado(empieza_valor ? "Expected comma" : std::string(mensaje_cierre));
}

bool Lector::hay_identificador() {
  const int c = mirar();
  // A leading `r` is ambiguous: `r"` and `r#"` start a raw string, while `r#name` is an
  // identifier.
  return c != -1 && es_inicio_ident(static_cast<char>(c)) && !es_cadena_cruda();
}

std::string_view Lector::mirar_identificador() {
  if (!hay_identificador()) return {};
  size_t q = p_;
  while (q < t_.size() && es_ident(t_[q])) ++q;
  return t_.substr(p_, q - p_);
}

// The returned view points into the text being read and is valid only as long as that text.
std::string_view Lector::identificador() {
  saltar_blancos();
  const size_t inicio = p_;
  if (t_.substr(p_).starts_with("r#") && p_ + 2 < t_.size() && es_ident_crudo(t_[p_ + 2])) {
    p_ += 2;
    while (p_ < t_.size() && es_ident_crudo(t_[p_])) ++p_;
    return t_.substr(inicio + 2, p_ - inicio - 2);
  }
  if (p_ >= t_.size() || !es_inicio_ident(t_[p_])) fallar_esperado("Expected identifier");
  while (p_ < t_.size() && es_ident(t_[p_])) ++p_;
  // Stopping at the `-` of `a-b` would yield `a` and a puzzling fault later, so the whole run is
  // collected and the message suggests `r#a-b`.
  if (p_ < t_.size() && es_ident_crudo(t_[p_])) {
    while (p_ < t_.size() && es_ident_crudo(t_[p_])) ++p_;
    const std::string corrida(t_.substr(inicio, p_ - inicio));
    fallar_en(inicio, "Invalid identifier `" + corrida + "`, write it in raw form as `r#" + corrida + "`");
  }
  return t_.substr(inicio, p_ - inicio);
}

bool Lector::es_cadena_cruda() const {
  if (p_ >= t_.size() || t_[p_] != 'r') return false;
  size_t q = p_ + 1;
  while (q < t_.size() && t_[q] == '#') ++q;
  return q < t_.size() && t_[q] == '"';
}

std::string Lector::texto() {
  // `mirar` must come first, because `es_cadena_cruda` looks at the cursor without skipping
  // blanks.
  const int c = mirar();
  if (c == '"') return cadena_escapada();
  if (es_cadena_cruda()) return cadena_cruda();
  fallar_esperado("Expected string");
}

void Lector::agregar_validado(std::string& out, std::string_view trozo, size_t inicio) {
  for (char c : trozo) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      // One non-ASCII byte is enough to have the whole piece checked, so the loop ends after the
      // first; plain ASCII needs no check. The fault is placed at the start of the piece, and the
      // index in its message counts from there.
      if (const std::string falta = falta_utf8(trozo); !falta.empty()) fallar_en(inicio, falta);
      break;
    }
  }
  out.append(trozo);
}

// Copies whole stretches between escapes. Quote and backslash are ASCII and never occur inside a
// multi-byte character, so cutting there leaves valid characters whole and each piece can be
// checked alone.
std::string Lector::cadena_escapada() {
  ++p_;  // the opening quote
  std::string out;
  while (true) {
    size_t q = p_;
    while (q < t_.size() && t_[q] != '"' && t_[q] != '\\') ++q;
    if (q >= t_.size()) {
      p_ = t_.size();
      fallar("Expected end of string");
    }
    agregar_validado(out, t_.substr(p_, q - p_), p_);
    // Steps over the quote or the backslash; `escape` relies on starting at the byte behind the
    // backslash.
    p_ = q + 1;
    if (t_[q] == '"') return out;
    escape(out);
  }
}

void Lector::escape(std::string& out) {
  if (p_ >= t_.size()) fallar("Expected end of string");
  const char c = t_[p_++];
  switch (c) {
    case '"': case '\'': case '\\': out += c; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case '0': out += '\0'; return;
    case 'x': {
      int v = 0;
      for (int i = 0; i < 2; ++i) {
        const int d = p_ < t_.size() ? valor_hex(t_[p_]) : -1;
        if (d < 0) fallar("Non-hex digit found");
        v = v * 16 + d;
        ++p_;
      }
      // The two digits name a code point, not a raw byte, so `\xE9` adds the two bytes C3 A9 and
      // the result remains valid UTF-8.
      agregar_utf8(out, static_cast<uint32_t>(v));
      return;
    }
    case 'u': {
      if (p_ >= t_.size() || t_[p_] != '{') fallar("Missing { in Unicode escape");
      ++p_;
      uint32_t v = 0;
      int digitos = 0;
      // Six digits reach at most 0xFFFFFF, so `v` cannot overflow; a seventh digit is met where
      // the closing brace is due and fails there.
      while (digitos < 6 && p_ < t_.size() && valor_hex(t_[p_]) >= 0) {
        v = v * 16 + static_cast<uint32_t>(valor_hex(t_[p_++]));
        ++digitos;
      }
      if (digitos == 0) fallar("Expected 1-6 digits, got 0 digits in Unicode escape");
      if (p_ >= t_.size() || t_[p_] != '}') fallar("No } at the end of Unicode escape");
      ++p_;
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fallar("Not a valid char");
      agregar_utf8(out, v);
      return;
    }
    default:
      fallar_en(p_ - 1, "Unknown escape character");
  }
}

std::string Lector::cadena_cruda() {
  ++p_;  // the "r"
  size_t almohadillas = 0;
  // Needs no bounds test, because `es_cadena_cruda` has already found a quote behind the `#`
  // marks.
  while (t_[p_] == '#') {
    ++almohadillas;
    ++p_;
  }
  ++p_;  // the quote
  // Only a quote followed by as many `#` as the opening had ends the text, so `r#"a "b" c"#` keeps
  // its inner quotes.
  const std::string cierre = "\"" + std::string(almohadillas, '#');
  const size_t fin = t_.find(cierre, p_);
  if (fin == std::string_view::npos) {
    p_ = t_.size();
    fallar("Expected end of string");
  }
  std::string out;
  agregar_validado(out, t_.substr(p_, fin - p_), p_);
  p_ = fin + cierre.size();
  return out;
}

// Accepts 0 up to and including `maximo`, with `_` allowed after the first digit. A zero not
// followed by `x`, `o` or `b` stays decimal, so `007` is 7.
uint64_t Lector::entero(uint64_t maximo) {
  saltar_blancos();
  const size_t inicio = p_;
  int base = 10;
  if (p_ + 1 < t_.size() && t_[p_] == '0') {
    const char b = t_[p_ + 1];
    base = b == 'x' ? 16 : b == 'o' ? 8 : b == 'b' ? 2 : 10;
    if (base != 10) p_ += 2;
  }
  if (p_ < t_.size() && t_[p_] == '_') fallar("Unexpected leading underscore in an integer");
  unsigned __int128 valor = 0;
  bool digitos = false, desborde = false;
  // Runs over every identifier character, not just digits, so `12ab` is refused as a whole instead
  // of being read as 12 with a rest.
  for (; p_ < t_.size() && (es_ident(t_[p_])); ++p_) {
    if (t_[p_] == '_') continue;
    const int d = valor_digito(t_[p_]);
    if (d < 0 || d >= base) fallar_en(inicio, "Expected integer");
    digitos = true;
    valor = valor * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (valor > maximo) {  // keep scanning for a digit outside the base, without overflowing
      desborde = true;
      // Holding the value at `maximo` + 1 keeps the next multiplication within 128 bits, even for
      // the largest 64-bit limit. With a limit of 255, `300` goes 3, 30, 300 and is held at 256;
      // `300z` still reports a bad digit rather than the bounds.
      valor = static_cast<unsigned __int128>(maximo) + 1;
    }
  }
  if (!digitos) {
    // Puts the cursor back so that a bare `0x` is reported where it starts.
    p_ = inicio;
    fallar_esperado("Expected integer");
  }
  if (desborde) fallar("Integer is out of bounds");
  return static_cast<uint64_t>(valor);
}

bool Lector::booleano() {
  // Skips blanks first so that `inicio` marks the word itself.
  mirar();
  const size_t inicio = p_;
  if (!hay_identificador()) fallar_esperado("Expected boolean");
  const std::string_view nombre = identificador();
  if (nombre == "true") return true;
  if (nombre == "false") return false;
  fallar_en(inicio, "Expected boolean");
}

// Pair each successful call with `cerrar_nivel`; a level left open would make `fallar_esperado`
// report a premature end after the value is complete.
void Lector::abrir_nivel() {
  if (++nivel_ > kLimiteAnidado)
    fallar("Exceeded the nesting limit of " + std::to_string(kLimiteAnidado) + " levels");
}

}  // namespace keldo_core::notacion
