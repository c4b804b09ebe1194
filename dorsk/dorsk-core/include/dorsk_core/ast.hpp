// Syntax trees of source files as owned values. A `SemanticNode` holds its kind, grammar
// field, leaf text and children, and remembers where it and the comments and blanks before it
// sit in the source text it came from (byte offsets, 32 bits, into one of several texts named
// by index). Printing a node copies untouched spans byte for byte and rebuilds the rest from
// children, so an unchanged tree prints back exactly the text it was parsed from.
//
// Trees are no deeper than `kProfundidadMaxima` when built by parsing, so recursive walks over
// them stay well inside a thread's stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorsk_core::ast {

// Parsing refuses trees nested deeper than this (counting the root as depth 1).
constexpr std::size_t kProfundidadMaxima = 2000;

// The source texts spans refer to; a node with `fuente` i reads texts[i]. In a three-way
// merge: 0 base, 1 left, 2 right, 3 the merged trivia buffer.
using Fuentes = std::span<const std::string_view>;

// A span [inicio, fin) of source text `fuente`.
struct Tramo {
  std::uint32_t inicio = 0;
  std::uint8_t fuente = 0;
  std::uint32_t fin = 0;

  friend bool operator==(const Tramo&, const Tramo&) = default;
};

// Where a node's text comes from.
struct Origen {
  enum Tag : std::uint8_t {
    Propio = 0,          // spans and leading trivia in text `fuente`
    TriviaPrestada = 1,  // own spans as Propio, leading trivia is `trivia` instead
    Sintetico = 2,       // no spans: printed from children and leaf text
  };
  Tag tag = Propio;
  Tramo trivia{};  // meaningful for TriviaPrestada only

  static Origen propio() { return {}; }
  static Origen prestada(Tramo t) { return {TriviaPrestada, t}; }
  static Origen sintetico() { return {Sintetico, {}}; }
  friend bool operator==(const Origen&, const Origen&) = default;
};

// `kind` and `campo` are views of names with static storage (the grammars' tables, literals):
// a tree holds tens of nodes per source line, and its first touch of memory is most of the
// cost of parsing.
struct SemanticNode {
  std::string_view kind;                 // rule name, or the token itself for anonymous nodes
  std::vector<SemanticNode> hijos;       // every child but the grammar's extras (comments ...)
  std::optional<std::string_view> campo; // grammar field under which the node hangs
  std::optional<std::string> texto;      // leaf bytes; present exactly when built without children
  Origen origen;
  std::optional<std::array<Tramo, 3>> trivia_pendiente;  // base, left, right (set by the merge)
  std::uint64_t huella_comentarios = 0;  // comments of the whole subtree
  std::uint64_t huella_trivia = 0;       // non-blank bytes of the own leading trivia
  std::uint32_t inicio_trivia = 0;
  std::uint32_t inicio = 0;
  std::uint32_t inicio_cola = 0;         // end of the last child; `fin` when there is none
  std::uint32_t fin = 0;
  bool modificado = false;               // print from the children even if the span is valid
  std::uint8_t fuente = 0;

  // Kind, field, leaf text and children pairwise; spans, trivia and fingerprints are ignored.
  friend bool operator==(const SemanticNode& a, const SemanticNode& b);
};

// Whether the node hangs under field `campo`; the first direct child under `campo`, or of kind
// `kind` (null when there is none).
bool tiene_campo(const SemanticNode& nodo, std::string_view campo);
const SemanticNode* hijo_con_campo(const SemanticNode& nodo, std::string_view campo);
const SemanticNode* primer_hijo_de_kind(const SemanticNode& nodo, std::string_view kind);

// FNV-1a 64 over the bytes of `trivia` that are not blank (tab, LF, FF, CR, space); 0 when
// there are none.
std::uint64_t huella_de_trivia(std::string_view trivia);

// Folds the comment fingerprints of `hijos` (Sintetico ones count as 0) into `h`.
std::uint64_t plegar_huellas(std::uint64_t h, std::span<const SemanticNode> hijos);

// Sets `fuente` = i on every node of the tree that is not Sintetico.
void sellar(SemanticNode& nodo, std::uint8_t i);
SemanticNode con_fuente(SemanticNode nodo, std::uint8_t i);

// The text of a span, or nothing when its source is missing, it is out of range, or an end
// falls inside a UTF-8 sequence.
std::optional<std::string_view> texto_de_tramo(const Tramo& tramo, Fuentes fuentes);

// Appends the node's text (not its own leading trivia) to `salida`; never fails.
void rendir(const SemanticNode& nodo, Fuentes fuentes, std::string& salida);
std::string a_fuente_fiel(const SemanticNode& nodo, Fuentes fuentes);

// The node's leading trivia (nothing for Sintetico nodes or an invalid span).
std::optional<std::string_view> trivia_previa(const SemanticNode& nodo, Fuentes fuentes);
// Appends the leading trivia; without one, a single space unless `salida` is empty or ends
// in white space.
void empujar_trivia(const SemanticNode& nodo, Fuentes fuentes, std::string& salida);

// The node's own text when it may be copied unchanged (not Sintetico, not modificado).
std::optional<std::string_view> tramo_intacto(const SemanticNode& nodo, Fuentes fuentes);
// The node's tail: text after its last child (also on modified nodes).
std::optional<std::string_view> cola(const SemanticNode& nodo, Fuentes fuentes);

// Token text: the non-empty leaf texts in document order, joined by single spaces, with
// invalid UTF-8 shown as U+FFFD.
std::string a_fuente(const SemanticNode& nodo);
void recolectar_tokens(const SemanticNode& nodo, std::vector<std::string>& tokens);

}  // namespace dorsk_core::ast
