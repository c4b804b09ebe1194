/*
 * Takes a language code apart into pieces of normalized case and joins such pieces into a locale
 * name. The parser cuts the code at its separators and walks the pieces in one direction, so
 * language, script, region and variants must come in that order. An optional part that does not
 * match is passed over, and whatever is left has to be a variant or the code is refused.
 */
#include "idioma.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lokia_localize {
namespace {

// True for an empty string, so callers pair it with a length test.
bool todos(std::string_view s, int (*clase)(int)) {
  return std::all_of(s.begin(), s.end(), [clase](char c) { return clase(static_cast<unsigned char>(c)) != 0; });
}
// The bound at 128 keeps these tests to ASCII whatever the C locale says.
bool alfabetico(std::string_view s) { return todos(s, [](int c) { return c < 128 ? std::isalpha(c) : 0; }); }
bool alfanumerico(std::string_view s) { return todos(s, [](int c) { return c < 128 ? std::isalnum(c) : 0; }); }
bool numerico(std::string_view s) { return todos(s, [](int c) { return c < 128 ? std::isdigit(c) : 0; }); }

std::string con_caso(std::string_view s, bool mayusculas) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(mayusculas ? std::toupper(static_cast<unsigned char>(c))
                                                     : std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

std::string Idioma::nombre_icu() const {
  std::string n = lengua;
  for (const std::string* parte : {&escritura, &region, &variantes})
    if (!parte->empty()) n += "_" + *parte;
  return n;
}

base::Resultado<Idioma, std::string> analizar_idioma(std::string_view codigo) {
  std::vector<std::string_view> partes;
  for (std::size_t inicio = 0;;) {
    const std::size_t corte = codigo.find_first_of("-_", inicio);
    partes.push_back(codigo.substr(inicio, corte == std::string_view::npos ? corte : corte - inicio));
    if (corte == std::string_view::npos) break;
    inicio = corte + 1;
  }
  Idioma id;
  // There is always a first piece: an empty code gives one empty piece, refused below by its
  // length.
  const std::string_view lengua = partes[0];
  if (lengua.size() < 2 || lengua.size() > 8 || lengua.size() == 4 || !alfabetico(lengua))
    return base::fallo("la subetiqueta de idioma '" + std::string(lengua) + "' no es válida");
  id.lengua = con_caso(lengua, false);
  std::size_t k = 1;
  if (k < partes.size() && partes[k].size() == 4 && alfabetico(partes[k])) {
    id.escritura = con_caso(partes[k], false);
    id.escritura[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id.escritura[0])));
    ++k;
  }
  if (k < partes.size() && ((partes[k].size() == 2 && alfabetico(partes[k])) ||
                            (partes[k].size() == 3 && numerico(partes[k])))) {
    id.region = con_caso(partes[k], true);
    ++k;
  }
  // A script out of place, as in "es-PE-Latn", is refused here: four characters pass only when the
  // first is a digit, as in "1996". The empty piece left by a doubled or trailing separator fails
  // too.
  for (; k < partes.size(); ++k) {
    const std::string_view v = partes[k];
    const bool valida = alfanumerico(v) && ((v.size() >= 5 && v.size() <= 8) ||
                                             (v.size() == 4 && std::isdigit(static_cast<unsigned char>(v[0]))));
    if (!valida) return base::fallo("la subetiqueta '" + std::string(v) + "' no es válida");
    if (!id.variantes.empty()) id.variantes += "_";
    id.variantes += con_caso(v, true);
  }
  return id;
}

}  // namespace lokia_localize
