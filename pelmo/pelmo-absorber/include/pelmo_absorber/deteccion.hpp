// What no configuration says about an absorbed site, read from the raw text of one page by
// plain text search: the builder that made it, its title and its language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmo_absorber {

class Plataforma {
 public:
  enum Valor : std::uint8_t { Otra = 0, WordPress = 1, Joomla = 2, Drupal = 3, Wix = 4, Squarespace = 5 };
  constexpr Plataforma(Valor v = Otra) : v_(v) {}
  constexpr operator Valor() const { return v_; }

  // The first builder whose signs the page shows (generator meta text first, then paths).
  static Plataforma de(std::string_view html);

 private:
  Valor v_;
};

// The first `<title>`'s text, trimmed and with the common references decoded (none when
// empty), and the `<html>` tag's language up to its first "-" or "_", lower-cased.
std::pair<std::optional<std::string>, std::optional<std::string>> titulo_e_idioma(std::string_view html);

}  // namespace pelmo_absorber
