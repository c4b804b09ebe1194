/*
 * Checks the three-way line merge against exact outputs, against identities that hold for any
 * input, and against git itself. Fixed tables pin the block layout and the conflict count, and one
 * test looks at the two stages inside: cambios finds the edits of each side against the base, and
 * regiones joins those that touch. The random tests use fixed seeds, so a failing input comes back
 * on the next run. The comparison with git needs the git command on the machine and writes its
 * inputs to a temporary folder.
 */
#include "dorsk_merge/lineas.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/prueba.hpp"

namespace dorsk_merge::lineas {
namespace {

// The expected text is compared whole, markers included, and the count is the number of blocks in
// it, not of lines in dispute.
struct Caso {
  const char* nombre;
  std::string base, izquierda, derecha;
  std::string esperado;
  std::size_t conflictos;
};

TEST(MergeLineas, TheTableOfCases) {
  // The left changes b and the right changes c. No unchanged line lies between them, so both lines
  // stand in all three sections, although each side touched just one.
  const std::string bloque_adyacente =
      "a\n<<<<<<< izquierda\nB\nc\n||||||| base\nb\nc\n=======\nb\nC\n>>>>>>> derecha\n";
  for (const Caso& c : std::initializer_list<Caso>{
           {"three empty texts", "", "", "", "", 0},
           {"right = base keeps the left byte for byte", "a\nb\n", "a\nB\nc", "a\nb\n", "a\nB\nc", 0},
           {"left = base keeps the right, final line feed removed", "a\nb\n", "a\nb\n", "a\nb", "a\nb", 0},
           {"the same change once", "a\nb\nc\n", "a\nX\nc\n", "a\nX\nc\n", "a\nX\nc\n", 0},
           {"the same deletion once", "a\nb\nc\n", "a\nc\n", "a\nc\n", "a\nc\n", 0},
           {"adjacent changes share one block", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nC\n", bloque_adyacente, 1},
           {"two clean regions", "a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n", "A\nb\nC\n", 0},
           {"insertions at one place: empty base section", "a\nb\n", "a\nX\nb\n", "a\nY\nb\n",
            "a\n<<<<<<< izquierda\nX\n||||||| base\n=======\nY\n>>>>>>> derecha\nb\n", 1},
           {"delete against edit: the deleting side is empty", "a\nb\nc\nd\n", "a\nd\n", "a\nb\nC\nd\n",
            "a\n<<<<<<< izquierda\n||||||| base\nb\nc\n=======\nb\nC\n>>>>>>> derecha\nd\n", 1},
           {"base without final line feed", "x", "x\ny\n", "x\nz\n",
            "<<<<<<< izquierda\nx\ny\n||||||| base\nx\n=======\nx\nz\n>>>>>>> derecha\n", 1},
           {"CRLF endings change every line", "a\nb\n", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n", 0},
           {"CRLF against an edit conflicts on the whole text", "a\nb\n", "a\r\nb\r\n", "a\nB\n",
            "<<<<<<< izquierda\na\r\nb\r\n||||||| base\na\nb\n=======\na\nB\n>>>>>>> derecha\n", 1},
           {"insertion right after a changed line joins its region", "a\nb\n", "A\nb\n", "a\nY\nb\n",
            "<<<<<<< izquierda\nA\n||||||| base\na\n=======\na\nY\n>>>>>>> derecha\nb\n", 1},
           {"a side without final line feed inside a block", "a\n", "b", "c\n",
            "<<<<<<< izquierda\nb\n||||||| base\na\n=======\nc\n>>>>>>> derecha\n", 1},
           {"two blocks are counted", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\nE\n", "a1\nb\nc\nd\ne1\n",
            "<<<<<<< izquierda\nA\n||||||| base\na\n=======\na1\n>>>>>>> derecha\nb\nc\nd\n"
            "<<<<<<< izquierda\nE\n||||||| base\ne\n=======\ne1\n>>>>>>> derecha\n",
            2}}) {
    // No labels are passed, so the names izquierda, base and derecha in the expected blocks also
    // pin the defaults.
    const ResultadoLineas r = merge_lineas(c.base, c.izquierda, c.derecha);
    EXPECT_EQ(r.texto, c.esperado) << c.nombre;
    EXPECT_EQ(r.conflictos, c.conflictos) << c.nombre;
  }
}

// The labels are given in the order left, base, right, which is also the order of the sections in
// a block.
TEST(MergeLineas, LabelsReplaceTheDefaultsButNeverMarkTheSeparator) {
  const Rotulos r{"mio", "comun", "suyo"};
  EXPECT_EQ(merge_lineas("a\n", "b\n", "c\n", r).texto,
            "<<<<<<< mio\nb\n||||||| comun\na\n=======\nc\n>>>>>>> suyo\n");
}

// Ranges count base lines from zero and exclude the end. The left edit covers 1 to 2 and the right
// one 2 to 3; they share the boundary 2, so they become a single region from 1 to 3.
TEST(MergeLineas, RegionsJoinChangesThatTouch) {
  const std::vector<std::string_view> base{"a\n", "b\n", "c\n"}, izq{"a\n", "B\n", "c\n"}, der{"a\n", "b\n", "C\n"};
  const auto ci = cambios(base, izq), cd = cambios(base, der);
  ASSERT_EQ(ci.size(), 1u);
  EXPECT_EQ(ci[0].inicio, 1u);
  EXPECT_EQ(ci[0].fin, 2u);
  ASSERT_EQ(ci[0].lineas.size(), 1u);
  EXPECT_EQ(ci[0].lineas[0], "B\n");
  const auto rs = regiones(ci, cd);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].inicio, 1u);
  EXPECT_EQ(rs[0].fin, 3u);
  // A region refers to its edits by their index in the two lists given to regiones, here the first
  // of each.
  EXPECT_EQ(rs[0].izquierda, std::vector<std::size_t>{0});
  EXPECT_EQ(rs[0].derecha, std::vector<std::size_t>{0});
}

// Random triples over a few repeated lines reach every slide of the diff; the merge must
// never crash and must honour its identities.
TEST(MergeLineas, RandomTriplesKeepTheIdentities) {
  std::mt19937 rng(7);
  // The piece "a" has no line feed: in the middle it fuses with the next piece, as in "ab\n", and
  // at the end it leaves a text without a final line feed.
  const char* piezas[] = {"a\n", "b\n", "c\n", "\n", "a", "x\r\n", "}\n"};
  const auto texto = [&] {
    std::string t;
    // Zero to eleven pieces, so empty texts are covered too.
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) t += piezas[rng() % std::size(piezas)];
    return t;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string b = texto(), l = texto(), r = texto();
    EXPECT_EQ(merge_lineas(b, b, r).texto, r);
    EXPECT_EQ(merge_lineas(b, l, b).texto, l);
    EXPECT_EQ(merge_lineas(l, l, l).texto, l);
    const ResultadoLineas m = merge_lineas(b, l, r);
    // No piece contains an equals sign, so a separator found here was written by the merge.
    if (!m.limpio()) {
      EXPECT_NE(m.texto.find("\n=======\n"), std::string::npos);
    }
  }
}

// Base of unique lines; each side edits places of its own at least three lines from any other
// edit, or both sides replace the same line differently (an isolated conflict).
struct Trio {
  std::string base, izquierda, derecha;
};

// Gives 40 to 99 lines. Without conflicts each edited line is touched by one side only, so the
// merge must be clean.
Trio generar(std::mt19937& rng, bool con_conflictos) {
  const int n = 40 + static_cast<int>(rng() % 60);
  Trio t;
  // The counter is shared by both sides, so no two new lines are equal and two replacements of one
  // line always conflict.
  int nuevo = 0;
  for (int i = 0; i < n; ++i) {
    const std::string linea = "linea " + std::to_string(i) + "\n";
    t.base += linea;
    const unsigned tirada = rng() % 12;
    // Edits sit on every fourth line at most, so any two are three lines apart.
    if (i % 4 != 1 || tirada >= 7 || i + 1 == n) {
      // The last base line is never edited, and neither are lines whose index is not 1 modulo 4.
      // Edits can fall on 1, 5 and 9, with 2 to 4 untouched between the first two.
      t.izquierda += linea;
      t.derecha += linea;
      continue;
    }
    const auto editar = [&](std::string& lado, unsigned clase) {
      const std::string propia = "nueva " + std::to_string(nuevo++) + "\n";
      if (clase == 0) lado += propia;                    // replaced
      else if (clase == 1) lado += linea + propia;       // insertion after it
      else if (clase == 2) lado += propia + linea;       // insertion before it
      // clase 3: deleted
    };
    // With conflicts off, a draw of 6 falls through to the even branch instead and becomes a
    // deletion on the left.
    if (con_conflictos && tirada == 6) {
      editar(t.izquierda, 0);
      editar(t.derecha, 0);
    } else if (tirada % 2 == 0) {
      // Even draws 0, 2, 4 and 6 give kinds 0 to 3 on the left; odd draws 1, 3 and 5 give kinds 0
      // to 2 on the right, so the right never deletes.
      editar(t.izquierda, tirada / 2 % 4);
      t.derecha += linea;
    } else {
      t.izquierda += linea;
      editar(t.derecha, tirada / 2 % 4);
    }
  }
  return t;
}

TEST(MergeLineas, MatchesGitMergeFileByteForByte) {
  base::prueba::CarpetaTemporal dir;
  std::mt19937 rng(41);
  for (int i = 0; i < 30; ++i) {
    // Clean and conflicting triples alternate, fifteen of each.
    const bool con_conflictos = i % 2 == 1;
    const Trio t = generar(rng, con_conflictos);
    dir.escribir("b", t.base);
    dir.escribir("l", t.izquierda);
    dir.escribir("r", t.derecha);
    // git takes the current file, the base and the other file in that order, and the labels follow
    // it. -p prints the result instead of overwriting l, and --diff3 adds the base section.
    const auto git = base::prueba::ejecutar("cd " + dir.ruta().string() +
                                            " && git merge-file -p --diff3 -L izquierda -L base -L derecha l b r");
    const ResultadoLineas r = merge_lineas(t.base, t.izquierda, t.derecha);
    ASSERT_EQ(r.texto, git.salida) << "triple " << i << "\nbase:\n" << t.base << "left:\n" << t.izquierda
                                   << "right:\n" << t.derecha;
    // git merge-file exits with the number of conflicts, capped at 127. A triple has at most 25
    // places to edit, so the cap is never reached.
    EXPECT_EQ(static_cast<int>(r.conflictos), git.codigo) << "triple " << i;
    if (!con_conflictos) {
      EXPECT_TRUE(r.limpio());
    }
  }
}

}  // namespace
}  // namespace dorsk_merge::lineas
