// Every node kind and field the tree walks, hashes, definitions and merges name by text must
// exist in the grammar versions built here: a grammar update that renames one would otherwise
// silently change hashes or skip definitions.
#include <tree_sitter/api.h>

#include <gtest/gtest.h>

#include <cstring>

#include "dorsk_core/parse.hpp"

namespace {

using dorsk_core::parse::Dialect;

// One dialect's expected names. The lists do not own their strings or arrays: in kEsperados the
// arrays live as long as the table itself, but a list assigned later from a braced temporary would
// dangle.
struct Nombres {
  Dialect dialecto;
  // Named nodes, the ones a grammar defines by rule name.
  std::initializer_list<const char*> kinds;
  // Literal tokens such as "fn" or "|", which tree-sitter keeps apart from named nodes. An empty
  // list simply checks nothing.
  std::initializer_list<const char*> anonimos;
  // Field names, which have their own numbering, separate from node kinds.
  std::initializer_list<const char*> campos;
};

// Kept by hand: a kind or field that tree code starts to use is guarded only once it is added to
// its dialect's row. JavaScript and TypeScript need separate rows because each has its own
// grammar; the TypeScript row also lists typed parameters, interfaces and the "pattern" field.
const Nombres kEsperados[] = {
    {Dialect::Rust,
     {"identifier", "block", "let_declaration", "function_item", "closure_expression", "closure_parameters",
      "parameter", "parameters", "if_expression", "while_expression", "for_expression", "match_arm",
      "match_pattern", "let_condition", "or_pattern", "mut_pattern", "ref_pattern", "tuple_pattern", "slice_pattern",
      "reference_pattern", "struct_pattern", "field_pattern", "shorthand_field_identifier", "field_identifier",
      "captured_pattern", "tuple_struct_pattern", "self_parameter", "struct_item", "enum_item", "union_item",
      "trait_item", "type_item", "const_item", "static_item", "mod_item", "macro_definition", "visibility_modifier",
      "type_identifier", "source_file"},
     {"|", "pub", "fn"},
     {"pattern", "parameters", "condition", "consequence", "body", "type", "name", "alternative", "value"}},
    {Dialect::Python,
     {"identifier", "function_definition", "lambda", "for_statement", "with_statement", "with_clause", "with_item",
      "as_pattern_target", "list_comprehension", "set_comprehension", "dictionary_comprehension",
      "generator_expression", "for_in_clause", "typed_parameter", "default_parameter", "typed_default_parameter",
      "list_splat_pattern", "dictionary_splat_pattern", "tuple_pattern", "pattern_list", "list_pattern",
      "class_definition", "parameters", "module"},
     {},
     {"parameters", "body", "name", "left", "alternative"}},
    {Dialect::JavaScript,
     {"identifier", "function_declaration", "function_expression", "generator_function_declaration",
      "generator_function", "method_definition", "arrow_function", "catch_clause", "for_statement",
      "for_in_statement", "statement_block", "lexical_declaration", "variable_declaration", "variable_declarator",
      "rest_pattern", "assignment_pattern", "class_declaration", "formal_parameters", "program"},
     {},
     {"parameters", "parameter", "body", "initializer", "left", "name"}},
    {Dialect::TypeScript,
     {"identifier", "function_declaration", "function_expression", "generator_function_declaration",
      "generator_function", "method_definition", "arrow_function", "catch_clause", "for_statement",
      "for_in_statement", "statement_block", "lexical_declaration", "variable_declaration", "variable_declarator",
      "rest_pattern", "assignment_pattern", "class_declaration", "required_parameter", "optional_parameter",
      "interface_declaration", "formal_parameters", "program"},
     {},
     {"parameters", "parameter", "body", "initializer", "left", "name", "pattern"}},
    {Dialect::Go,
     {"identifier", "block", "short_var_declaration", "function_declaration", "method_declaration", "func_literal",
      "parameter_declaration", "parameter_list", "if_statement", "for_statement", "for_clause", "range_clause",
      "type_declaration", "type_spec", "type_identifier", "expression_list", "source_file"},
     {},
     {"left", "parameters", "name", "body", "initializer", "type"}},
    {Dialect::C,
     {"identifier", "compound_statement", "for_statement", "declaration", "function_definition", "parameter_list",
      "parameter_declaration", "init_declarator", "struct_specifier", "union_specifier", "enum_specifier",
      "type_definition", "preproc_function_def", "storage_class_specifier", "type_identifier",
      "function_declarator", "pointer_declarator", "translation_unit"},
     {"static"},
     {"declarator", "body", "name", "parameters"}},
};

// Looks up each listed name in the grammar itself, with no source parsed, so a renamed kind is
// caught even if no sample text uses it.
TEST(Gramaticas, EveryNamedKindAndFieldExists) {
  for (const Nombres& n : kEsperados) {
    const TSLanguage* g = n.dialecto.gramatica();
    // Fatal, because the lookups below need a real grammar.
    ASSERT_TRUE(g);
    // This is the grammar's ABI number, not a release of the language; regenerating a grammar for
    // another ABI fails here.
    EXPECT_EQ(ts_language_version(g), 14u);
    for (const char* k : n.kinds) {
      // The lookup returns 0 for an unknown name, and true asks for named nodes only. The checks
      // are not fatal, so one run reports every missing name together with its dialect's number, 0
      // for Rust.
      EXPECT_NE(ts_language_symbol_for_name(g, k, std::strlen(k), true), 0) << int(n.dialecto) << " kind " << k;
    }
    for (const char* k : n.anonimos) {
      // With false the same lookup finds only literal tokens, so "static" in the C row must exist
      // as a keyword, not as a rule.
      EXPECT_NE(ts_language_symbol_for_name(g, k, std::strlen(k), false), 0) << int(n.dialecto) << " token " << k;
    }
    for (const char* c : n.campos) {
      // Field ids start at 1, so 0 means that the grammar has no such field.
      EXPECT_NE(ts_language_field_id_for_name(g, c, std::strlen(c)), 0) << int(n.dialecto) << " field " << c;
    }
  }
}

}  // namespace
