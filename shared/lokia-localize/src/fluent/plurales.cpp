/*
 * Settles the plural rules of a locale once, in the constructor, and then answers from them which
 * category a number falls in. The locale kept beside the rules is the one they were loaded for, so
 * a number is formatted for the same language that judges it. If the rules fail to load, the
 * pointer stays empty and the answer is "other".
 */
#include "fluent/plurales.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <set>

namespace lokia_localize::fluent {
namespace {

// Filled once, on first use. If ICU cannot list its locales the set stays empty, and
// tiene_reglas() is then false for every locale.
const std::set<std::string>& con_reglas_propias() {
  static const std::set<std::string> locales = [] {
    std::set<std::string> s;
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> e(icu::PluralRules::getAvailableLocales(st));
    if (U_FAILURE(st) || !e) return s;
    while (const char* nombre = e->next(nullptr, st)) s.insert(nombre);
    return s;
  }();
  return locales;
}

// Whether CLDR has rules for `locale` or for one of its parents ("es_PE" → "es").
bool tiene_reglas(const icu::Locale& locale) {
  std::string nombre = locale.getBaseName();
  while (!nombre.empty()) {
    if (con_reglas_propias().count(nombre)) return true;
    // Drops the last part: "sr_Latn_RS", "sr_Latn", "sr", then empty, which ends the loop.
    const std::size_t corte = nombre.rfind('_');
    nombre.resize(corte == std::string::npos ? 0 : corte);
  }
  return false;
}

}  // namespace

struct Plurales::Icu {
  icu::Locale locale;
  std::unique_ptr<icu::PluralRules> reglas;
};

Plurales::Plurales(std::string_view idioma) : icu_(std::make_unique<Icu>()) {
  icu::Locale pedido(std::string(idioma).c_str());
  icu_->locale = tiene_reglas(pedido) ? pedido : icu::Locale("en");
  UErrorCode st = U_ZERO_ERROR;
  icu_->reglas.reset(icu::PluralRules::forLocale(icu_->locale, st));
  if (U_FAILURE(st)) icu_->reglas.reset();
}

Plurales::~Plurales() = default;

std::string Plurales::categoria(double n, int decimales) const {
  if (!icu_->reglas) return "other";
  icu::UnicodeString palabra;
  if (decimales <= 0) {
    palabra = icu_->reglas->select(n);
  } else {
    UErrorCode st = U_ZERO_ERROR;
    // A bare double cannot show trailing zeros. Formatting 1 with one decimal gives "1.0", which
    // English counts as "other", while select(1) gives "one".
    auto numero = icu::number::NumberFormatter::withLocale(icu_->locale)
                      .precision(icu::number::Precision::minFraction(decimales))
                      .formatDouble(n, st);
    palabra = U_SUCCESS(st) ? icu_->reglas->select(numero, st) : icu_->reglas->select(n);
    if (U_FAILURE(st)) palabra = icu_->reglas->select(n);
  }
  std::string s;
  palabra.toUTF8String(s);
  return s;
}

}  // namespace lokia_localize::fluent
