/*
 * Passes each message lookup on to the localization library, with or without named arguments.
 */
#include "catalogo.hpp"

#include <lokia_localize/localize.hpp>

namespace pelmo_core::catalogo {

std::string texto(std::string_view locale, const char* id) { return lokia_localize::t_en(locale, id); }

std::string texto(std::string_view locale, const char* id, const Pares& args) {
  std::vector<lokia_localize::Argumento> argumentos;
  // The pairs are converted in order to the library's own argument type, which it takes as a span.
  argumentos.reserve(args.size());
  for (const auto& [nombre, valor] : args) argumentos.emplace_back(nombre, valor);
  return lokia_localize::t_args_en(locale, id, std::span<const lokia_localize::Argumento>(argumentos));
}

}  // namespace pelmo_core::catalogo
