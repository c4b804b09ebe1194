// The program's messages in three built-in locales ("es-PE", "qu-PE", "en-US") plus any
// locale that override catalogs add. One process-wide state holds the current locale and
// the bundles built so far, behind one reader-writer lock: lookups share it, building a
// bundle, changing the locale and registering an override take it alone.
//
// No lookup fails: where no text can be produced the result is the identifier itself, and
// format problems (a missing argument, an unknown reference) leave the reference written
// in braces, such as "{$n}", and log one warning. Any thread may call anything.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/resultado.hpp"

namespace lokia_localize {

// The error of locale operations; `mensaje` gives the user-visible text.
struct LocalizeError {
  enum class Caso { UnknownLocale, CatalogSyntax, InvalidLocale };
  Caso caso;
  std::string locale;
  // CatalogSyntax: the parse errors joined with "; "; InvalidLocale: why the code is refused.
  std::string detalle;

  bool operator==(const LocalizeError&) const = default;
};
std::string mensaje(const LocalizeError& e);

// A text argument: (placeholder name without "$", value). The value is inserted verbatim.
using Argumento = std::pair<std::string_view, std::string_view>;

// An argument of `resolve`: a text or a number (numbers select plural variants).
using Valor = std::variant<std::string_view, double>;
struct Parametro {
  std::string_view nombre;
  Valor valor;
};

// Reads the override directories again and chooses the locale from the environment
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); falls back to "es-PE". Never fails.
void init();

// The known locale that best fits `requested` (exact code, else the first known locale
// with the same language part), or nothing.
std::optional<std::string> best_match(std::string_view requested);
// `best_match`, or "es-PE".
std::string elegir(std::string_view requested);

// Makes `locale` (taken exactly, no negotiation) current once its bundle exists.
base::Resultado<void, LocalizeError> set_locale(std::string_view locale);
std::string current_locale();

// The built-in codes in order, then the locales that only overrides define.
class State {
 public:
  static std::vector<std::string> known_locales();
};
inline std::vector<std::string> known_locales() { return State::known_locales(); }

// Lookups in the current locale.
std::string t(std::string_view id);
// One numeric argument `name` (plural selection uses the locale's CLDR rules).
std::string t_n(std::string_view id, std::string_view name, long long n);
std::string t_args(std::string_view id, std::span<const Argumento> args);
std::string t_args(std::string_view id, std::initializer_list<Argumento> args);

// Lookups in the locale that best fits `locale` (else "es-PE"); the current locale is
// neither read nor changed.
std::string t_en(std::string_view locale, std::string_view id);
std::string t_args_en(std::string_view locale, std::string_view id, std::span<const Argumento> args);
std::string t_args_en(std::string_view locale, std::string_view id, std::initializer_list<Argumento> args);

// The general forms the functions above call; no arguments is the same as an empty list.
std::string resolve(std::string_view id, std::span<const Parametro> args = {});
std::string resolver_en(std::string_view locale, std::string_view id, std::span<const Parametro> args = {});

}  // namespace lokia_localize
