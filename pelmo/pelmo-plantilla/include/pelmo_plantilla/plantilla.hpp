// A compiled template: the text parsed once into a tree of nodes, every name already split
// into the steps of its lookup, so that rendering it any number of times parses nothing.
//
// The language: `{{name}}` writes a value escaped for HTML, `{{{name}}}` writes an HTML
// value unchanged, `{{js name}}` writes a value escaped for a script string, `{{#name}}` …
// `{{/name}}` is a section (`{{^name}}` an inverted one), `{{> name}}` a partial, `{{@ path}}`
// the published URL of an asset and `{{! …}}` a comment. Text outside tags is kept byte for
// byte; there is no other syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_plantilla/error.hpp"
#include "pelmo_plantilla/valor.hpp"

namespace pelmo_plantilla {

// A value name as written in a tag. `.` is the innermost scope, `@first` and `@last` the
// position in the innermost list; any other name is a path of keys split at every dot.
class Nombre {
 public:
  enum class Clase : std::uint8_t { Punto, Primero, Ultimo, Ruta };
  struct Segmento {
    std::string clave;
    std::uint32_t huella;  // `Mapa::huella(clave)`
  };

  explicit Nombre(std::string escrito);

  const std::string& escrito() const { return escrito_; }
  Clase clase() const { return clase_; }
  const std::vector<Segmento>& segmentos() const { return segmentos_; }

 private:
  std::string escrito_;
  Clase clase_;
  std::vector<Segmento> segmentos_;  // empty unless `clase_` is Ruta
};

struct Nodo {
  struct Texto {
    std::string texto;
  };
  struct Variable {
    Nombre nombre;
    std::size_t linea;
  };
  struct Crudo {
    Nombre nombre;
    std::size_t linea;
  };
  struct Js {
    Nombre nombre;
    std::size_t linea;
  };
  struct Seccion {
    Nombre nombre;
    std::vector<Nodo> hijos;
    std::size_t linea;
    bool invertida;
  };
  struct Parcial {
    std::string nombre;
    std::size_t linea;
  };
  struct Recurso {
    std::string nombre;  // the path as written
    std::size_t linea;
    std::string_view clave() const;  // the path without its leading slashes
  };

  std::variant<Texto, Variable, Crudo, Js, Seccion, Parcial, Recurso> v;
};

struct Plantilla {
  std::string nombre;
  std::vector<Nodo> nodos;
  std::size_t bytes_de_texto = 0;  // of all text nodes: a first guess at the output's size

  // Compiles `texto` under `nombre`; the first problem found is the error.
  static base::Resultado<Plantilla, Error> compilar(std::string_view nombre, std::string_view texto);

  // The names used outside any section (variables, raw and script variables, sections) with
  // their lines, in order of appearance, duplicates included.
  std::vector<std::pair<std::string, std::size_t>> rutas() const;
  // The names of all partials at any depth, depth first, duplicates included.
  std::vector<std::string> parciales() const;
};

}  // namespace pelmo_plantilla
