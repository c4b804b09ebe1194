// Usage errors in the user's language: every parser error is reworded from catalog messages.
// The parser's own English survives only in the usage line and in tips with no catalog form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foreign_cli/error.hpp"

namespace pelmo::linea {

// The whole localized usage-error block, ready for standard error.
std::string decir(const foreign_cli::ErrorUso& error, const std::string& locale);

// A context item as one text (lists joined with ", ", numbers in decimal), or nothing.
std::optional<std::string> texto(const foreign_cli::ItemContexto* item);
// A context item as a list of texts (a text is a list of one), or an empty list.
std::vector<std::string> lista(const foreign_cli::ItemContexto* item);

std::string ta(const std::string& locale, std::string_view id,
               const std::vector<std::pair<std::string_view, std::string_view>>& args);

// One of the parser's English tips rewritten as a catalog message where one fits.
std::string sugerencia(const std::string& tip, const std::string& locale);

}  // namespace pelmo::linea
