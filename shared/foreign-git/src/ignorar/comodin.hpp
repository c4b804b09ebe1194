// Wildcards over one path component, taken as Unicode characters and case-sensitive:
// "*" any run, "?" one character, "[...]" a class ("!" or "^" negates, a leading "]" is a
// member, "x-y" a range of code points, no "]" at all makes the "[" literal), a backslash
// makes the next character literal (a final backslash is itself).
#pragma once

#include <string_view>
#include <vector>

namespace foreign_git::ignorar {

class Comodin {
 public:
  static Comodin compilar(std::string_view patron);
  bool casa(std::string_view componente) const;

  bool operator==(const Comodin&) const = default;

 private:
  struct Rango {
    char32_t desde, hasta;
    bool operator==(const Rango&) const = default;
  };
  struct Clase {
    bool negada = false;
    std::vector<Rango> rangos;
    bool contiene(char32_t c) const;
    bool operator==(const Clase&) const = default;
  };
  enum class Tipo { Caracter, Uno, Estrella, Clase };
  struct Simbolo {
    Tipo tipo;
    char32_t caracter = 0;   // Caracter
    std::size_t clase = 0;   // Clase: index into clases_
    bool operator==(const Simbolo&) const = default;
  };

  bool casa(const Simbolo& s, char32_t c) const;

  std::vector<Simbolo> simbolos_;
  std::vector<Clase> clases_;
};

// One-off form: compiles `patron` and matches it against `componente`.
bool comodin(std::string_view patron, std::string_view componente);

// The characters of a text; a byte that is no valid UTF-8 becomes a value above U+10FFFF of
// its own, so it still matches itself and "?".
std::vector<char32_t> caracteres(std::string_view texto);

}  // namespace foreign_git::ignorar
