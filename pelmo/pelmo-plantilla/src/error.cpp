/*
 * Turns a template error into what a reader sees: a catalog id with named arguments, or a ready
 * English sentence. The id comes from a table indexed by the variant's position, while arguments
 * and text come from visiting the variant with one lambda per kind. The functions share no state,
 * and the strings they return are copies independent of the error. A new kind in `Falla` needs its
 * id at the same position in the table.
 */
#include "pelmo_plantilla/error.hpp"

#include <array>

namespace pelmo_plantilla {

namespace {

// Merges several lambdas into one visitor. The `using` line brings their call operators into one
// overload set; without it a call would be ambiguous between the bases.
template <class... F>
struct Casos : F... {
  using F::operator()...;
};

// Catalog ids in the order of the kinds in `Falla`.
constexpr std::array<std::string_view, std::variant_size_v<Falla>> IDS = {
    "pelmo-def-tpl-unclosed",     "pelmo-def-tpl-stray-close", "pelmo-def-tpl-crossed",
    "pelmo-def-tpl-empty",        "pelmo-def-tpl-open-section", "pelmo-def-tpl-missing",
    "pelmo-def-tpl-cycle",        "pelmo-def-tpl-raw-not-html", "pelmo-def-tpl-no-partial",
    "pelmo-def-tpl-no-asset",     "pelmo-def-tpl-too-deep",
};

using Argumentos = std::vector<std::pair<std::string_view, std::string>>;

}  // namespace

// Cruzada is the third alternative, so index 2 gives `pelmo-def-tpl-crossed`.
std::string_view id_catalogo(const Falla& falla) { return IDS[falla.index()]; }

// The last, generic lambda serves kinds without data, since an exact overload is preferred to it.
// A new kind with fields also lands there and yields no arguments until it gets its own lambda.
Argumentos argumentos(const Falla& falla) {
  return std::visit(
      Casos{
          [](const falla::CierreSuelto& f) { return Argumentos{{"name", f.nombre}}; },
          [](const falla::Cruzada& f) {
            // The line here is where the open section began, not the closing tag's line, which is
            // in `Error::linea`.
            return Argumentos{
                {"closes", f.cierra}, {"open", f.abierta}, {"line", std::to_string(f.linea)}};
          },
          [](const falla::SeccionAbierta& f) { return Argumentos{{"name", f.nombre}}; },
          [](const falla::CrudoNoHtml& f) { return Argumentos{{"name", f.nombre}}; },
          [](const falla::SinParcial& f) { return Argumentos{{"name", f.nombre}}; },
          [](const falla::SinRecurso& f) { return Argumentos{{"path", f.ruta}}; },
          [](const auto&) { return Argumentos{}; },
      },
      falla);
}

// No generic case here, so a kind without a lambda fails to compile. The lambdas must agree on the
// return type, hence the bare literals wrapped in `std::string`.
std::string mensaje(const Falla& falla) {
  return std::visit(
      Casos{
          [](const falla::SinCerrar&) { return std::string("`{{` is never closed"); },
          [](const falla::CierreSuelto& f) {
            return "`{{/" + f.nombre + "}}` with no open section";
          },
          [](const falla::Cruzada& f) {
            return "\u201c" + f.cierra + "\u201d is closed while the open section is \u201c" +
                   f.abierta + "\u201d (line " + std::to_string(f.linea) + ")";
          },
          [](const falla::Vacia&) { return std::string("empty `{{}}`"); },
          [](const falla::SeccionAbierta& f) {
            return "the section \u201c" + f.nombre + "\u201d is never closed";
          },
          [](const falla::NoExiste&) { return std::string("does not exist"); },
          [](const falla::Ciclo&) {
            return "partials nested more than " + std::to_string(PROFUNDIDAD_MAXIMA) +
                   " levels deep (a cycle?)";
          },
          [](const falla::CrudoNoHtml& f) {
            return "`{{{" + f.nombre + "}}}` does not escape, and \u201c" + f.nombre +
                   "\u201d is not HTML: use `{{" + f.nombre + "}}`";
          },
          [](const falla::SinParcial& f) {
            return "the partial \u201c" + f.nombre + "\u201d does not exist";
          },
          [](const falla::SinRecurso& f) {
            return "the asset \u201c" + f.ruta + "\u201d does not exist";
          },
          [](const falla::Honda&) {
            return "sections nested more than " + std::to_string(SECCIONES_MAXIMAS) +
                   " levels deep";
          },
      },
      falla);
}

std::string mensaje(const Error& error) {
  return error.plantilla + ": line " + std::to_string(error.linea) + ": " + mensaje(error.falla);
}

}  // namespace pelmo_plantilla
