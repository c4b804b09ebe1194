// A glob-like pattern of the configuration: "*" is the only wildcard, every byte else is
// literal, and comparison is byte for byte. The kind is chosen once when the text is compiled,
// so matching allocates nothing. Every text is a pattern; compiling never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldo_core::patron {

class Patron {
 public:
  enum class Tipo { Cualquiera, Exacto, Prefijo, Sufijo, Contiene, Piezas };

  static Patron de(std::string_view texto);

  bool coincide(std::string_view texto) const;
  // The printed form, which compiles back to an equal pattern ("**" prints as "*").
  std::string texto() const;
  // The printed form appended to `out`, without a temporary.
  void anexar(std::string& out) const;

  Tipo tipo() const { return tipo_; }
  // The held texts: none for `Cualquiera`, one for the single-text kinds, two or more pieces.
  const std::vector<std::string>& textos() const { return textos_; }

  bool operator==(const Patron&) const = default;

 private:
  Patron(Tipo tipo, std::vector<std::string> textos) : tipo_(tipo), textos_(std::move(textos)) {}

  Tipo tipo_;
  std::vector<std::string> textos_;
};

}  // namespace keldo_core::patron
