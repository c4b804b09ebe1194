/*
 * Decides which bytes each percent-encode set escapes, by a table built at compile time, and turns
 * "%XX" escapes back into bytes.
 */
#include "por_ciento.hpp"

#include <array>
#include <iterator>
#include <string_view>

#include "foreign_url/url.hpp"

namespace foreign_url {

namespace {

// The rows stand in the order of Conjunto's values, since en_conjunto uses the value as row index;
// a set added or moved in one has to follow in the other.
constexpr std::string_view kExtras[] = {
    "",                                   // C0
    " \"<>`",                              // Fragmento
    " \"#<>",                              // Consulta
    " \"#<>'",                             // ConsultaEspecial
    " \"#<>?`{}",                          // Ruta
    " \"#<>?`{}/:;=@[\\]^|",               // Usuario
    " \"#<>?`{}/:;=@[\\]^|$%&+,",          // Componente
    " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~",     // Formulario
};

// One bit per byte and set: the sets are looked at for every byte of every address.
struct Tabla {
  std::array<std::array<bool, 256>, std::size(kExtras)> en{};
  constexpr Tabla() {
    for (std::size_t k = 0; k < std::size(kExtras); ++k) {
      // Controls, DEL and the bytes past ASCII belong to each set; a row adds its printable
      // characters.
      for (int c = 0; c < 256; ++c) en[k][static_cast<std::size_t>(c)] = c < 0x20 || c > 0x7e;
      for (char c : kExtras[k]) en[k][static_cast<unsigned char>(c)] = true;
    }
  }
};
constexpr Tabla kTabla;

}  // namespace

bool en_conjunto(unsigned char c, Conjunto conjunto) { return kTabla.en[static_cast<std::size_t>(conjunto)][c]; }

// Goes through the text once and doesn't read its output again: "%2541" gives "%41", not "A". A
// "%" without two hex digits after it stays as it is, as in "%zz" or a final "%4".
std::string decodificar_por_ciento(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '%' && i + 2 < texto.size()) {
      const int a = valor_hex(texto[i + 1]), b = valor_hex(texto[i + 2]);
      if (a >= 0 && b >= 0) {
        salida.push_back(static_cast<char>(a * 16 + b));
        i += 2;
        continue;
      }
    }
    salida.push_back(texto[i]);
  }
  return salida;
}

}  // namespace foreign_url
