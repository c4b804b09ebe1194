// Merges of random and mutated texts in every language never crash and keep the identities:
// one side equal to the base gives the other side, three equal texts give the text, and every
// marker of a block starts a line. Run under ASan/UBSan as well.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dorsk_merge/lineas.hpp"
#include "dorsk_merge/texto.hpp"

namespace dorsk_merge {
namespace {

using dorsk_core::parse::Dialect;

struct Muestra {
  Dialect dialecto;
  std::string texto;
};

// The table is built on the first call and shared from then on. Its order counts: the mutation
// test draws from one generator while it walks the samples, so adding or moving a sample changes
// the texts derived after it.
const std::vector<Muestra>& corpus() {
  static const std::vector<Muestra> c{
      {Dialect::Rust,
       "use std::io;\n\n// suma\n#[inline]\nfn suma(a: i32, b: i32) -> i32 {\n    a + b // fin\n}\n\n"
       "impl Tr for S {\n    fn f(&self) {}\n}\n\nstruct S { x: u8 }\n/* cola */\n"},
      {Dialect::Python, "import os\n\n# uno\ndef f(a, b=2):\n    if a:\n        return b\n    return 0\n\nclass C:\n    x = 1\n"},
      {Dialect::TypeScript, "import { a } from 'b';\n\nexport function f(x: number): number {\n  return x * 2; // doble\n}\n"
                            "\ninterface I { y: string }\n"},
      {Dialect::JavaScript, "const a = require('a');\n\nfunction f(x) {\n  return [x, `t${x}`];\n}\n\nmodule.exports = { f };\n"},
      {Dialect::Go, "package p\n\nimport \"fmt\"\n\n// F dice hola\nfunc F(n int) int {\n\tfmt.Println(n)\n\treturn n\n}\n"},
      {Dialect::C, "#include <stdio.h>\n\n/* f */\nstatic int f(int a) {\n  return a + 1;\n}\n\nint main(void) { return f(0); }\n"},
  };
  return c;
}

// Each piece keeps its line feed, so joining the pieces gives back the text exactly; mutar relies
// on that.
std::vector<std::string> en_lineas(const std::string& t) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i < t.size()) {
    // Without a further line feed find returns npos and the minimum picks the last index. For
    // "a\nb" the pieces end at 2 and then at 3. The loop condition keeps size() - 1 from wrapping
    // on an empty text.
    const std::size_t f = std::min(t.find('\n', i), t.size() - 1) + 1;
    r.push_back(t.substr(i, f - i));
    i = f;
  }
  return r;
}

// Lines dropped, doubled, swapped or rewritten, and now and then a byte changed anywhere.
std::string mutar(const std::string& t, std::mt19937& rng) {
  std::vector<std::string> ls = en_lineas(t);
  // Zero to three changes, so a side may equal its source. The loop must stop once every line is
  // dropped, because the index below is taken modulo ls.size().
  for (int n = static_cast<int>(rng() % 4); n > 0 && !ls.empty(); --n) {
    const std::size_t i = rng() % ls.size();
    switch (rng() % 5) {
      case 0: ls.erase(ls.begin() + static_cast<long>(i)); break;
      case 1: ls.insert(ls.begin() + static_cast<long>(i), ls[i]); break;
      case 2: std::swap(ls[i], ls[rng() % ls.size()]); break;
      case 3: ls[i] = "    x" + std::to_string(rng() % 7) + "();\n"; break;
      default:
        if (!ls[i].empty()) ls[i][rng() % ls[i].size()] = "{}()/\"';\n\t #x"[rng() % 14];
    }
  }
  std::string r;
  for (const std::string& l : ls) r += l;
  return r;
}

// Neither alphabet of replacement bytes holds <, = or >, so a run of seven can only come from the
// merge.
void marcas_al_inicio(const std::string& t) {
  for (std::string_view marca : {"<<<<<<<", "=======", ">>>>>>>"})
    for (std::size_t i = t.find(marca); i != std::string::npos; i = t.find(marca, i + 1))
      ASSERT_TRUE(i == 0 || t[i - 1] == '\n') << t;
}

TEST(EntradaHostil, MutatedSourcesMergeWithoutHarm) {
  std::mt19937 rng(2026);
  for (int vuelta = 0; vuelta < 40; ++vuelta) {
    for (const Muestra& m : corpus()) {
      // Both sides are mutated from b, not from the sample, so b is their true common ancestor and
      // many lines still agree.
      const std::string b = mutar(m.texto, rng), l = mutar(b, rng), r = mutar(b, rng);
      auto res = merge_texto_con_rotulos(m.dialecto, b, l, r);
      ASSERT_TRUE(res.ok());
      marcas_al_inicio(res->texto_marcado);
      if (res->conflictos.empty()) {
        EXPECT_EQ(res->texto, res->texto_marcado);
      }
      // These hold byte for byte even when a mutation has broken the syntax.
      EXPECT_EQ(merge_texto_con_rotulos(m.dialecto, b, b, r)->texto_marcado, r);
      EXPECT_EQ(merge_texto_con_rotulos(m.dialecto, b, l, b)->texto_marcado, l);
      EXPECT_EQ(merge_texto_con_rotulos(m.dialecto, l, l, l)->texto_marcado, l);
    }
  }
}

TEST(EntradaHostil, RandomBytesMergeWithoutHarm) {
  std::mt19937 rng(5);
  const auto azar = [&] {
    std::string s(rng() % 64, '\0');
    // Sixteen characters that open, close or separate tokens; about one in fifty is moved above
    // 127, outside ASCII.
    for (char& c : s) c = static_cast<char>("fn(){};\n \"'#/*x0"[rng() % 16] + (rng() % 50 == 0 ? 128 : 0));
    return s;
  };
  for (int i = 0; i < 300; ++i) {
    const std::string b = azar(), l = azar(), r = azar();
    for (Dialect d : {Dialect::Rust, Dialect::Python, Dialect::TypeScript, Dialect::JavaScript, Dialect::Go, Dialect::C}) {
      auto res = merge_texto_con_rotulos(d, b, l, r);
      ASSERT_TRUE(res.ok());
      marcas_al_inicio(res->texto_marcado);
    }
    // The line merge takes no dialect, so one check per triple is enough.
    EXPECT_EQ(lineas::merge_lineas(b, l, b).texto, l);
  }
}

}  // namespace
}  // namespace dorsk_merge
