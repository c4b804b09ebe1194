/*
 * Checks how one line becomes a rule, and then what verdict a whole text gives on a path. The
 * first table compares complete rules, pieces and flags together, so a change in trimming, escapes
 * or slashes shows in the row concerned. The second reads a text and asks it about one path in a
 * single step.
 */
#include <initializer_list>

#include <gtest/gtest.h>

#include "ignorar/reglas.hpp"

namespace foreign_git::ignorar {
namespace {

TEST(Regla, ReadsALine) {
  struct Caso { std::string_view linea; std::optional<Regla> regla; };
  // Makes whatever form the text calls for, not just a literal: "**" gives the double star and
  // "*.o" a suffix.
  const auto lit = [](std::string_view t) { return Tramo::de(t); };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", std::nullopt},
           {"   ", std::nullopt},
           {"\r\r", std::nullopt},
           {"# x", std::nullopt},
           {"!", std::nullopt},
           {"/", std::nullopt},
           {"///", std::nullopt},
           {"!/", std::nullopt},
           {"foo", Regla{{lit("foo")}, false, false, false}},
           {"foo   ", Regla{{lit("foo")}, false, false, false}},
           {"foo\t", Regla{{lit("foo\t")}, false, false, false}},  // only spaces are trimmed
           {"foo\\ ", Regla{{lit("foo\\ ")}, false, false, false}},
           {"foo\\    ", Regla{{lit("foo\\ ")}, false, false, false}},
           {"foo\r", Regla{{lit("foo")}, false, false, false}},
           {"!keep.log", Regla{{lit("keep.log")}, true, false, false}},
           {"\\!x", Regla{{lit("!x")}, false, false, false}},
           {"\\#notes", Regla{{lit("#notes")}, false, false, false}},
           {"!#x", Regla{{lit("#x")}, true, false, false}},
           {"build/", Regla{{lit("build")}, false, true, false}},
           {"build//", Regla{{lit("build")}, false, true, false}},
           {"/build", Regla{{lit("build")}, false, false, true}},
           {"//build", Regla{{lit("build")}, false, false, true}},
           {"doc/frotz/", Regla{{lit("doc"), lit("frotz")}, false, true, true}},
           {"a//b", Regla{{lit("a"), lit(""), lit("b")}, false, false, true}},
           {"**/foo", Regla{{lit("**"), lit("foo")}, false, false, true}},
           {"!/x/*.o/", Regla{{lit("x"), lit("*.o")}, true, true, true}},
       }) {
    // Comparing the optionals checks both whether the line gives a rule and every field of it.
    EXPECT_EQ(regla(c.linea), c.regla) << c.linea;
  }
}

// "No opinion" is kept apart from "re-included": "b.txt" matches nothing and gets the first, while
// "keep.log" matches a "!" line and gets the second. With "/build", the path "a/build" has two
// components against one piece, so it fails. "//" has no components and gets no opinion before any
// rule is tried.
TEST(Reglas, LastMatchingLineWins) {
  struct Caso { std::string_view texto; std::string_view resto; bool es_dir; Veredicto v; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"*.log\n!keep.log\n", "keep.log", false, Veredicto::Reincluye},
           {"*.log\n!keep.log\n", "x/y/keep.log", false, Veredicto::Reincluye},
           {"!keep.log\n*.log\n", "keep.log", false, Veredicto::Ignora},
           {"*.log\n", "x/y/b.log", false, Veredicto::Ignora},
           {"*.log\n", "b.txt", false, Veredicto::SinOpinion},
           {"build/\n", "build", false, Veredicto::SinOpinion},
           {"build/\n", "a/build", true, Veredicto::Ignora},
           {"/build\n", "a/build", true, Veredicto::SinOpinion},
           {"/build\n", "build", false, Veredicto::Ignora},
           {"doc/frotz\n", "doc/frotz", false, Veredicto::Ignora},
           {"doc/frotz\n", "a/doc/frotz", false, Veredicto::SinOpinion},
           {"*.log\r\n!keep.log\r\n", "keep.log", false, Veredicto::Reincluye},  // CRLF
           {"*.log\n", "", false, Veredicto::SinOpinion},
           {"*.log\n", "//", true, Veredicto::SinOpinion},
       }) {
    EXPECT_EQ(Reglas::leer(c.texto).decide(c.resto, c.es_dir), c.v) << c.texto << " / " << c.resto;
  }
}

}  // namespace
}  // namespace foreign_git::ignorar
