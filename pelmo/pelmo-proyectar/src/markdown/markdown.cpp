/*
 * Turns Markdown into HTML and decides where link and image targets lead. a_html() parses the text
 * into a tree that doc keeps alive while the writer fills the string. destino() only rewrites a
 * target and es_enlace_peligroso() only judges one, so a caller has to test the rewritten result
 * itself.
 */
#include "pelmo_proyectar/markdown.hpp"

#include <array>
#include <cctype>

#include "markdown/arbol.hpp"
#include "markdown/escritor.hpp"

namespace pelmo_proyectar::markdown {

std::string a_html(std::string_view markdown, bool html_crudo, const Resolver& resolver) {
  std::string salida;
  salida.reserve(markdown.size() + markdown.size() / 2);
  Documento doc(markdown);
  escribir_html(doc.raiz(), html_crudo, resolver, salida);
  return salida;
}

std::string destino(std::string objetivo, const Resolver& resolver) {
  if (objetivo.starts_with('@')) {
    std::size_t almohadilla = objetivo.find('#');
    // The fragment is left out of the lookup and put back behind the resolved URL; without "#"
    // substr takes the whole target.
    if (auto url = resolver(std::string_view(objetivo).substr(0, almohadilla))) {
      if (almohadilla != std::string::npos) url->append(objetivo, almohadilla);
      return std::move(*url);
    }
  }
  constexpr std::string_view kMedios = "media/";
  if (objetivo.starts_with(kMedios)) {
    if (auto url = resolver(objetivo)) return std::move(*url);
    return "/media/" + objetivo.substr(kMedios.size());
  }
  // An "@" target that the resolver does not know also ends here, unchanged.
  return objetivo;
}

bool es_enlace_peligroso(std::string_view enlace) {
  static constexpr std::array<std::string_view, 3> kEsquemas = {"javascript:", "vbscript:", "data:"};
  // Browsers skip leading spaces and controls and drop tabs and line breaks anywhere in a
  // URL, so "\tjava\nscript:" is still a script.
  std::size_t i = 0;
  while (i < enlace.size() && static_cast<unsigned char>(enlace[i]) <= 0x20) ++i;
  // Eleven characters hold the longest scheme, "javascript:".
  std::array<char, 11> inicio{};
  std::size_t n = 0;
  for (; i < enlace.size() && n < inicio.size(); ++i) {
    char c = enlace[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    inicio[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view principio(inicio.data(), n);
  for (std::string_view esquema : kEsquemas) {
    if (principio.starts_with(esquema)) return true;
  }
  return false;
}

}  // namespace pelmo_proyectar::markdown
