// The six languages the version repository understands, their file extensions, and parsing a
// text into a `SemanticNode` tree with the language's tree-sitter grammar. A fresh parser is
// made for every call, so parsing is safe from any number of threads. Syntax errors do not
// fail a parse: error nodes stay in the tree like any other node.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/resultado.hpp"
#include "dorsk_core/ast.hpp"

struct TSLanguage;

namespace dorsk_core::parse {

enum class ParseError : std::uint8_t {
  LenguajeRechazado = 0,  // the runtime did not accept the grammar
  SinArbol = 1,           // no tree: the parser gave none, the text is 4 GiB or more, or
                          // the tree is nested deeper than ast::kProfundidadMaxima
};

std::string_view mensaje(ParseError e);

// One byte; callers store the value, so the numbers never change.
class Dialect {
 public:
  enum Valor : std::uint8_t { Rust = 0, Python = 1, TypeScript = 2, JavaScript = 3, Go = 4, C = 5 };

  constexpr Dialect(Valor v) : valor_(v) {}
  constexpr operator Valor() const { return valor_; }

  // The dialect of a stored byte, if it names one.
  static std::optional<Dialect> desde_byte(std::uint8_t b);

  const TSLanguage* gramatica() const;
  base::Resultado<ast::SemanticNode, ParseError> parse(std::string_view texto) const;

 private:
  Valor valor_;
};

// The dialect of a file extension given without its dot, ASCII case folded: rs, py, pyi, ts,
// js, mjs, cjs, go, c, h. Anything else (tsx, jsx, cpp, "") has none.
std::optional<Dialect> detect_by_extension(std::string_view extension);

// Parses `texto` whole with `gramatica` and builds the tree (sealed with source 0).
base::Resultado<ast::SemanticNode, ParseError> parse_with(const TSLanguage* gramatica, std::string_view texto);

}  // namespace dorsk_core::parse
