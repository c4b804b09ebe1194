// The token level of the notation: whitespace and nested comments, attributes, identifiers
// (plain and raw), texts (escaped and raw), unsigned integers in four bases, booleans, and the
// nesting count. A problem stops reading by throwing `FalloLectura`, which never leaves the
// library: the entry points turn it into an `ErrorLectura` with line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldo_core::notacion {

struct FalloLectura {
  size_t posicion;  // byte offset where reading stopped
  std::string mensaje;
};

// A name as messages show it: in backquotes, and in its raw form when it is no plain identifier.
std::string citar(std::string_view nombre);

class Lector {
 public:
  explicit Lector(std::string_view texto) : t_(texto) {}

  // `#![enable(...)]` lines before the value.
  void leer_atributos();
  // Only whitespace and comments may follow the value.
  void terminar();

  // Skips whitespace and comments; returns the next byte, or -1 at the end.
  int mirar();
  // Consumes `c` when it is the next byte after whitespace and comments.
  bool tomar(char c);
  void esperar(char c, std::string_view mensaje);
  // After an element of a comma-separated sequence: true when another element follows,
  // false when `cierre` (consumed) ends it.
  bool seguir(char cierre, std::string_view mensaje_cierre);

  bool hay_identificador();
  // The plain identifier at the cursor, not consumed; empty when there is none.
  std::string_view mirar_identificador();
  // A plain or raw identifier; the raw form gives the name without "r#".
  std::string_view identificador();
  std::string texto();
  uint64_t entero(uint64_t maximo);
  bool booleano();

  void abrir_nivel();
  void cerrar_nivel() { --nivel_; }

  bool implicit_some() const { return implicit_some_; }
  size_t posicion() const { return p_; }

  [[noreturn]] void fallar(std::string mensaje) const { throw FalloLectura{p_, std::move(mensaje)}; }
  [[noreturn]] void fallar_en(size_t posicion, std::string mensaje) const {
    throw FalloLectura{posicion, std::move(mensaje)};
  }
  // Like `fallar`, except that the end of the text inside a value says so.
  [[noreturn]] void fallar_esperado(std::string mensaje) const;

 private:
  void saltar_blancos();
  void saltar_bloque();
  std::string cadena_escapada();
  std::string cadena_cruda();
  bool es_cadena_cruda() const;
  void escape(std::string& out);
  void agregar_validado(std::string& out, std::string_view trozo, size_t inicio);

  std::string_view t_;
  size_t p_ = 0;
  int nivel_ = 0;
  bool implicit_some_ = false;
};

}  // namespace keldo_core::notacion
