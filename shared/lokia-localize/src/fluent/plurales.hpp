// CLDR cardinal plural categories of one language, from ICU. A language that CLDR gives no
// rules of its own (ICU would silently answer with the root rules, "other" for everything)
// takes the English ones. Selection is const and safe from many threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lokia_localize::fluent {

class Plurales {
 public:
  // `idioma` is an ICU locale name such as "es_PE" or "qu".
  explicit Plurales(std::string_view idioma);
  ~Plurales();
  Plurales(const Plurales&) = delete;
  Plurales& operator=(const Plurales&) = delete;

  // The category ("zero", "one", "two", "few", "many", "other") of `n` written with at least
  // `decimales` fraction digits (1 and 1.0 may differ).
  std::string categoria(double n, int decimales) const;

 private:
  struct Icu;
  std::unique_ptr<Icu> icu_;
};

}  // namespace lokia_localize::fluent
