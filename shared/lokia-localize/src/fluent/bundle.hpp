// A message bundle: the messages and terms of one language gathered from parsed resources,
// and the formatting of a message's value with arguments. Formatting never stops at an
// error: what cannot be resolved is written as the reference in braces ("{$n}", "{name}",
// "{-term}", "{FUNC()}", "{???}") and the error joins the caller's list. A built bundle is
// read-only, so any number of threads may format with it at once.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/texto_hash.hpp"
#include "fluent/plurales.hpp"
#include "fluent/sintaxis.hpp"
#include "lokia_localize/localize.hpp"

namespace lokia_localize::fluent {

class Bundle {
 public:
  // `idioma`: the ICU locale name whose plural rules selectors use.
  explicit Bundle(std::string_view idioma);

  // Unicode isolation marks (U+2068 … U+2069) around placeables of multi-part patterns; on
  // by default, as in the reference implementations.
  void set_aislamiento(bool activo) { aislar_ = activo; }

  // Adds every message and term of `recurso`. Without `sobrescribir` an identifier already
  // present keeps its first definition and each clash is returned as an error.
  std::vector<std::string> agregar(Recurso recurso, bool sobrescribir);

  const Entrada* mensaje(std::string_view id) const;

  std::string formatear(const Patron& patron, std::span<const Parametro> args,
                        std::vector<std::string>& errores) const;

 private:
  using Tabla = base::MapaTexto<const Entrada*>;
  std::vector<std::unique_ptr<Recurso>> recursos_;
  Tabla mensajes_;
  Tabla terminos_;
  Plurales plurales_;
  bool aislar_ = true;

  friend struct Resolutor;
};

}  // namespace lokia_localize::fluent
