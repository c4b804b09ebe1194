// The percent-encode sets of web addresses and the encoding of one byte by them.
#pragma once

#include <string>

namespace foreign_url {

enum class Conjunto { C0, Fragmento, Consulta, ConsultaEspecial, Ruta, Usuario, Componente, Formulario };

bool en_conjunto(unsigned char c, Conjunto conjunto);

// ASCII only: web addresses fold case and read hex digits byte by byte, never by locale.
inline char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `c` to `salida`, as "%XX" when the set holds it (every byte past ASCII does).
inline void codificar(char c, Conjunto conjunto, std::string& salida) {
  const auto u = static_cast<unsigned char>(c);
  if (!en_conjunto(u, conjunto)) {
    salida.push_back(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  salida.push_back('%');
  salida.push_back(kHex[u >> 4]);
  salida.push_back(kHex[u & 15]);
}

}  // namespace foreign_url
