// The pretty layout of the notation: four spaces per level, one item per line, a comma after
// every item, texts in double quotes with the escapes that read back to the same bytes.
// Beyond the nesting limit writing stops by throwing `FalloEscritura`, caught by the entry points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldo_core::notacion {

struct FalloEscritura {
  std::string mensaje;
};

class Escritor {
 public:
  void crudo(std::string_view s) { salida_.append(s); }
  void texto(std::string_view s);
  void entero(uint64_t v) { salida_.append(std::to_string(v)); }
  // A line feed and the indentation of the current level.
  void nueva_linea() {
    salida_ += '\n';
    salida_.append(4 * static_cast<size_t>(sangria_), ' ');
  }
  void entrar() { ++sangria_; }
  void salir() { --sangria_; }

  void abrir_nivel();
  void cerrar_nivel() { --nivel_; }

  std::string tomar_salida() { return std::move(salida_); }

 private:
  std::string salida_;
  int sangria_ = 0;
  int nivel_ = 0;
};

}  // namespace keldo_core::notacion
