// Template errors: which template, what went wrong, on which line. Compiling stops at the
// first problem and so does rendering; the caller turns the error into a site defect with
// the kind's catalog message (`id_catalogo`, `argumentos`).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pelmo_plantilla {

// The kinds of error: the first five and the last come from compiling, the rest from
// rendering.
namespace falla {
struct SinCerrar {  // a `{{` with no closer after it
  bool operator==(const SinCerrar&) const = default;
};
struct CierreSuelto {  // a closing tag with no open section
  std::string nombre;
  bool operator==(const CierreSuelto&) const = default;
};
struct Cruzada {  // a closing tag that names another section than the open one
  std::string cierra;
  std::string abierta;
  std::size_t linea;  // where the open section began
  bool operator==(const Cruzada&) const = default;
};
struct Vacia {  // a tag holding nothing but white space
  bool operator==(const Vacia&) const = default;
};
struct SeccionAbierta {  // a section still open at the end of the text
  std::string nombre;
  bool operator==(const SeccionAbierta&) const = default;
};
struct NoExiste {  // the template asked for is not in the set
  bool operator==(const NoExiste&) const = default;
};
struct Ciclo {  // partials nested deeper than the limit
  bool operator==(const Ciclo&) const = default;
};
struct CrudoNoHtml {  // a three-brace tag over a value that is not HTML
  std::string nombre;
  bool operator==(const CrudoNoHtml&) const = default;
};
struct SinParcial {  // a partial that is not in the set
  std::string nombre;
  bool operator==(const SinParcial&) const = default;
};
struct SinRecurso {  // an asset path missing from the asset map, as written
  std::string ruta;
  bool operator==(const SinRecurso&) const = default;
};
// Compiling: sections nested deeper than SECCIONES_MAXIMAS. Rendering and freeing a template
// recurse once per level, so without a bound a crafted text could exhaust the stack.
struct Honda {
  bool operator==(const Honda&) const = default;
};
}  // namespace falla

using Falla = std::variant<falla::SinCerrar, falla::CierreSuelto, falla::Cruzada, falla::Vacia,
                           falla::SeccionAbierta, falla::NoExiste, falla::Ciclo,
                           falla::CrudoNoHtml, falla::SinParcial, falla::SinRecurso, falla::Honda>;

struct Error {
  std::string plantilla;  // for an error inside a partial, the partial's name
  Falla falla;
  std::size_t linea;  // 1-based line of the offending tag; 0 for NoExiste and Ciclo

  static Error nuevo(std::string_view plantilla, std::size_t linea, Falla falla) {
    return Error{std::string(plantilla), std::move(falla), linea};
  }
  bool operator==(const Error&) const = default;
};

// How deep partials may nest: a partial entered below this many others fails with Ciclo.
inline constexpr int PROFUNDIDAD_MAXIMA = 32;
// How deep sections may nest within one template: one more fails with Honda.
inline constexpr std::size_t SECCIONES_MAXIMAS = 100;

// The catalog message of a kind ("pelmo-def-tpl-unclosed", ...) and its named arguments.
std::string_view id_catalogo(const Falla& falla);
std::vector<std::pair<std::string_view, std::string>> argumentos(const Falla& falla);

// The kind's English text, and "<template>: line <n>: <text>" for a whole error.
std::string mensaje(const Falla& falla);
std::string mensaje(const Error& error);

}  // namespace pelmo_plantilla
