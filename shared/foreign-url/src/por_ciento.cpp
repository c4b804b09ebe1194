#include "por_ciento.hpp"

#include <string_view>

#include "foreign_url/url.hpp"

namespace foreign_url {

bool en_conjunto(unsigned char c, Conjunto conjunto) {
  if (c < 0x20 || c > 0x7e) return true;
  auto en = [c](std::string_view s) { return s.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (conjunto) {
    case Conjunto::C0: return false;
    case Conjunto::Fragmento: return en(" \"<>`");
    case Conjunto::Consulta: return en(" \"#<>");
    case Conjunto::ConsultaEspecial: return en(" \"#<>'");
    case Conjunto::Ruta: return en(" \"#<>?`{}");
    case Conjunto::Usuario: return en(" \"#<>?`{}/:;=@[\\]^|");
    case Conjunto::Componente: return en(" \"#<>?`{}/:;=@[\\]^|$%&+,");
    case Conjunto::Formulario: return en(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

namespace {
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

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
