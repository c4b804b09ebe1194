/*
 * Picks a grammar from a stored byte or a file extension, parses the text with it and returns a
 * tree independent of the parser. Tree-sitter's objects live only inside `parse_with`, which
 * reports failures as values. A syntax error is not a failure: tree-sitter still returns a tree,
 * with error nodes in it.
 */
#include <tree_sitter/api.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "ast/construir.hpp"
#include "dorsk_core/parse.hpp"
#include "dorsk_gramaticas/gramaticas.h"

namespace dorsk_core::parse {

namespace {

struct BorrarParser {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct BorrarArbol {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

}  // namespace

std::string_view mensaje(ParseError e) {
  switch (e) {
    case ParseError::LenguajeRechazado: return "lenguaje rechazado por el parser";
    case ParseError::SinArbol: return "el parser no produjo árbol";
  }
  return "error de análisis";
}

std::optional<Dialect> Dialect::desde_byte(std::uint8_t b) {
  // Relies on `C` being the highest enumerator; a dialect added after it would be refused until
  // this bound changes.
  if (b > C) return std::nullopt;
  return Dialect(static_cast<Valor>(b));
}

const TSLanguage* Dialect::gramatica() const {
  switch (valor_) {
    case Rust: return tree_sitter_rust();
    case Python: return tree_sitter_python();
    case TypeScript: return tree_sitter_typescript();
    case JavaScript: return tree_sitter_javascript();
    case Go: return tree_sitter_go();
    case C: return tree_sitter_c();
  }
  return nullptr;
}

base::Resultado<ast::SemanticNode, ParseError> Dialect::parse(std::string_view texto) const {
  return parse_with(gramatica(), texto);
}

std::optional<Dialect> detect_by_extension(std::string_view extension) {
  // No entry in the table is longer than three characters. The extension comes without its dot:
  // `RS` is lowered and found, `.rs` is not.
  if (extension.empty() || extension.size() > 3) return std::nullopt;
  std::string e(extension);
  for (char& c : e) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Entrada {
    std::string_view ext;
    Dialect::Valor dialecto;
  };
  static constexpr Entrada kTabla[] = {
      {"c", Dialect::C},           {"h", Dialect::C},           {"rs", Dialect::Rust},
      {"py", Dialect::Python},     {"ts", Dialect::TypeScript}, {"js", Dialect::JavaScript},
      {"go", Dialect::Go},         {"pyi", Dialect::Python},    {"mjs", Dialect::JavaScript},
      {"cjs", Dialect::JavaScript},
  };
  for (const Entrada& t : kTabla) {
    if (t.ext == e) return Dialect(t.dialecto);
  }
  return std::nullopt;
}

base::Resultado<ast::SemanticNode, ParseError> parse_with(const TSLanguage* gramatica, std::string_view texto) {
  // Offsets are 32 bits wide; a longer text would be parsed truncated.
  if (texto.size() > std::numeric_limits<std::uint32_t>::max()) return base::fallo(ParseError::SinArbol);
  std::unique_ptr<TSParser, BorrarParser> parser(ts_parser_new());
  // A null grammar is caught before the call. Tree-sitter itself refuses a grammar whose ABI
  // version it does not support.
  if (!gramatica || !ts_parser_set_language(parser.get(), gramatica)) {
    return base::fallo(ParseError::LenguajeRechazado);
  }
  std::unique_ptr<TSTree, BorrarArbol> arbol(
      ts_parser_parse_string(parser.get(), nullptr, texto.data(), static_cast<std::uint32_t>(texto.size())));
  if (!arbol) return base::fallo(ParseError::SinArbol);
  // The conversion must happen while `arbol` is alive, because tree-sitter's nodes point into it.
  auto nodo = ast::from_tree_sitter(ts_tree_root_node(arbol.get()), texto);
  // A tree deeper than the limit is reported the same way as no tree at all.
  if (!nodo) return base::fallo(ParseError::SinArbol);
  return std::move(*nodo);
}

}  // namespace dorsk_core::parse
