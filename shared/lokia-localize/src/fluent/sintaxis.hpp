// The tree of a Fluent 1.0 resource as the parser leaves it and the resolver reads it.
// Texts are final: string literals are unescaped, multi-line patterns dedented, line ends "\n".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lokia_localize::fluent {

struct Expresion;

// A run of text, or a placeable when `placeable` is set.
struct Elemento {
  std::string texto;
  std::unique_ptr<Expresion> placeable;
};

struct Patron {
  std::vector<Elemento> elementos;
};

struct Variante {
  bool numerica = false;
  std::string clave;  // the identifier, or the number as written
  double numero = 0;
  Patron valor;
};

enum class Tipo { Texto, Numero, Variable, Mensaje, Termino, Funcion, Placeable, Seleccion };

struct Expresion {
  Tipo tipo = Tipo::Texto;
  // Texto: the unescaped value; Numero: as written; references: the identifier.
  std::string nombre;
  std::optional<std::string> atributo;
  double numero = 0;
  int decimales = 0;  // fraction digits written in a number literal
  std::vector<Expresion> posicionales;
  std::vector<std::pair<std::string, Expresion>> nombrados;
  std::unique_ptr<Expresion> interior;  // Placeable: the inner expression; Seleccion: the selector
  std::vector<Variante> variantes;
  std::size_t defecto = 0;
};

struct Entrada {
  bool termino = false;
  std::string id;  // a term's without its "-"
  std::optional<Patron> valor;
  std::vector<std::pair<std::string, Patron>> atributos;
};

struct Recurso {
  std::vector<Entrada> entradas;
  // One description per junk entry, e.g. "línea 3: se esperaba '='".
  std::vector<std::string> errores;
};

// Parses a whole resource; a broken entry becomes junk (skipped, with its error) and
// parsing goes on at the next line that can start an entry.
Recurso analizar(std::string_view fuente);

}  // namespace lokia_localize::fluent
