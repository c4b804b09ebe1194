// A placeholder template such as "{dir}index.html", kept as written and filled from the
// request each time it is used. Seven names are known (path, uri, dir, file, host, query,
// scheme); any other "{name}" stays in the result unchanged, and a "{" without a later "}"
// is plain text. Reading never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldo_core::plantilla {

class Plantilla {
 public:
  Plantilla() = default;
  static Plantilla de(std::string_view texto) { return Plantilla(std::string(texto)); }

  // `query` comes without its "?" and is empty when the request has none.
  std::string llenar(std::string_view path, std::string_view query, std::string_view host,
                     std::string_view scheme) const {
    return llenar_texto(texto_, path, query, host, scheme);
  }
  // The same for a template text held elsewhere (a header value), without copying it.
  static std::string llenar_texto(std::string_view texto, std::string_view path, std::string_view query,
                                  std::string_view host, std::string_view scheme);
  // The placeholder names that `llenar` does not know, in order, duplicates kept; an unclosed
  // brace reports the whole rest of the text as one name.
  std::vector<std::string> desconocidos() const;

  const std::string& texto() const { return texto_; }
  bool operator==(const Plantilla&) const = default;

 private:
  explicit Plantilla(std::string texto) : texto_(std::move(texto)) {}
  std::string texto_;
};

}  // namespace keldo_core::plantilla
