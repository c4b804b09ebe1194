/*
 * Compiles a wildcard pattern into a list of symbols and matches it against text character by
 * character. Pattern and text go through the same decoder, so an undecodable byte in one equals
 * the same byte in the other. Compiling never rejects a pattern: malformed pieces become literals.
 * Classes are kept in a separate list that symbols refer to by index, and the walk over symbols
 * and text is left to casa_secuencia, which receives the tests for a star and for a single match.
 */
#include "ignorar/comodin.hpp"

#include "ignorar/secuencia.hpp"

namespace foreign_git::ignorar {
namespace {

constexpr char32_t kByteSuelto = 0x110000;  // + the byte: a byte that starts no UTF-8 character

// Length and payload bits of a UTF-8 lead byte; 0 when it cannot start a character.
std::pair<std::size_t, char32_t> inicio(unsigned char b) {
  if (b < 0x80) return {1, b};
  // C0 and C1 could only begin overlong forms, and bytes above F4 would pass U+10FFFF, so both are
  // refused.
  if (b >= 0xC2 && b <= 0xDF) return {2, b & 0x1Fu};
  if (b >= 0xE0 && b <= 0xEF) return {3, b & 0x0Fu};
  if (b >= 0xF0 && b <= 0xF4) return {4, b & 0x07u};
  return {0, 0};
}

}  // namespace

std::vector<char32_t> caracteres(std::string_view texto) {
  std::vector<char32_t> lista;
  lista.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const auto b = static_cast<unsigned char>(texto[i]);
    auto [largo, valor] = inicio(b);
    // The length check comes first because the loop below reads the following bytes without
    // checking bounds.
    bool bueno = largo > 0 && i + largo <= texto.size();
    for (std::size_t k = 1; bueno && k < largo; ++k) {
      const auto c = static_cast<unsigned char>(texto[i + k]);
      bueno = (c & 0xC0) == 0x80;
      // For C3 A9 the lead byte gives 3, and (3 << 6) | 0x29 = 0xE9.
      valor = (valor << 6) | (c & 0x3Fu);
    }
    constexpr char32_t kMinimo[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, the minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    bueno = bueno && valor >= kMinimo[largo] && valor <= 0x10FFFF && !(valor >= 0xD800 && valor <= 0xDFFF);
    if (bueno) {
      lista.push_back(valor);
      i += largo;
    } else {
      // Only one byte is consumed, so a valid character right after a broken lead byte is still
      // read.
      lista.push_back(kByteSuelto + b);
      ++i;
    }
  }
  return lista;
}

bool Comodin::Clase::contiene(char32_t c) const {
  bool dentro = false;
  // A reversed range such as "z-a" contains nothing.
  for (const Rango& r : rangos) dentro = dentro || (c >= r.desde && c <= r.hasta);
  return dentro != negada;
}

Comodin Comodin::compilar(std::string_view patron) {
  const std::vector<char32_t> p = caracteres(patron);
  Comodin c;
  for (std::size_t i = 0; i < p.size(); ++i) {
    switch (p[i]) {
      case U'*':
        // A run of stars matches the same as one star, so "a**b" gives three symbols.
        if (c.simbolos_.empty() || c.simbolos_.back().tipo != Tipo::Estrella) c.simbolos_.push_back({Tipo::Estrella});
        break;
      case U'?':
        c.simbolos_.push_back({Tipo::Uno});
        break;
      case U'\\':
        // A final backslash stands for itself.
        c.simbolos_.push_back({Tipo::Caracter, i + 1 < p.size() ? p[++i] : U'\\'});
        break;
      // A backslash has no special meaning inside the brackets: "[\]" is a complete class.
      case U'[': {
        Clase clase;
        std::size_t j = i + 1;
        if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
          clase.negada = true;
          ++j;
        }
        const std::size_t primero = j;
        std::size_t cierre = j < p.size() && p[j] == U']' ? j + 1 : j;  // a leading "]" is a member
        while (cierre < p.size() && p[cierre] != U']') ++cierre;
        // With no closing bracket, i stays put and the rest is read as ordinary pattern: "[a*" is
        // "[", "a" and a star.
        if (cierre >= p.size()) {
          c.simbolos_.push_back({Tipo::Caracter, U'['});
          break;
        }
        for (std::size_t k = primero; k < cierre; ++k) {
          // A range needs both ends before the bracket, so "[a-]" holds "a" and "-".
          if (k + 2 < cierre && p[k + 1] == U'-') {
            clase.rangos.push_back({p[k], p[k + 2]});
            k += 2;
          } else {
            clase.rangos.push_back({p[k], p[k]});
          }
        }
        // The index is the list's size before the class is added, so this must precede the push
        // below.
        c.simbolos_.push_back({Tipo::Clase, 0, c.clases_.size()});
        c.clases_.push_back(std::move(clase));
        i = cierre;
        break;
      }
      default:
        c.simbolos_.push_back({Tipo::Caracter, p[i]});
    }
  }
  return c;
}

bool Comodin::casa(const Simbolo& s, char32_t c) const {
  switch (s.tipo) {
    case Tipo::Caracter: return s.caracter == c;
    case Tipo::Uno: return true;
    case Tipo::Clase: return clases_[s.clase].contiene(c);
    case Tipo::Estrella: break;
  }
  return false;
}

bool Comodin::casa(std::string_view componente) const {
  const std::vector<char32_t> texto = caracteres(componente);
  return casa_secuencia(
      std::span<const Simbolo>(simbolos_), std::span<const char32_t>(texto),
      [](const Simbolo& s) { return s.tipo == Tipo::Estrella; },
      [this](const Simbolo& s, char32_t c) { return casa(s, c); });
}

bool comodin(std::string_view patron, std::string_view componente) {
  return Comodin::compilar(patron).casa(componente);
}

}  // namespace foreign_git::ignorar
