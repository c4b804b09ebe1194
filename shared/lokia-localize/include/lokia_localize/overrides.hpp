// Override catalogs: Fluent files named "<locale>.ftl" in the system directory
// ("/etc/nubra/locales") and then the user's ("nubra/locales" under XDG_CONFIG_HOME or
// ~/.config). A file for a variant of a built-in language (es.ftl, en-GB.ftl) overrides
// that built-in locale; any other code becomes a locale of its own. Later texts win.
// A text that does not parse is skipped whole, with a warning, each time a bundle is built.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/resultado.hpp"
#include "lokia_localize/localize.hpp"

namespace lokia_localize {

// Registers one override text for `locale` and drops every bundle; the current locale is
// kept and its bundle rebuilt on next use. The text is parsed only when a bundle is built.
base::Resultado<void, LocalizeError> register_override(std::string_view locale, std::string_view text);

// Registers every "*.ftl" file of `dir` in listing order; returns how many. A directory
// that cannot be listed gives 0 silently.
std::size_t load_overrides_from_dir(const std::filesystem::path& dir);

// The system directory, then the user directory; returns the sum.
std::size_t load_system_overrides();

// Where the system overrides are read from; tests point it at a temporary folder.
void set_system_overrides_dir(std::filesystem::path dir);
std::filesystem::path system_overrides_dir();

}  // namespace lokia_localize
