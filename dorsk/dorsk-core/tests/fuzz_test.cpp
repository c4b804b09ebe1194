// Random and mutated sources, bounded in count and seeded: parsing, both hashes, printing and
// the token text never crash (run under ASan/UBSan with `make test SAN=1`), and every text that
// is valid UTF-8 prints back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/prueba.hpp"
#include "base/utf8.hpp"
#include "dorsk_core/alpha.hpp"
#include "dorsk_core/ast.hpp"
#include "dorsk_core/cas.hpp"
#include "dorsk_core/parse.hpp"

namespace {

using dorsk_core::parse::Dialect;

constexpr Dialect kDialectos[] = {Dialect::Rust, Dialect::Python, Dialect::TypeScript,
                                  Dialect::JavaScript, Dialect::Go, Dialect::C};

// Pieces that stress tokenizers and scanners: brackets, strings, comments, templates,
// indentation, raw strings, multi-byte characters.
constexpr std::string_view kPiezas[] = {
    "(", ")", "{", "}", "[", "]", "\"", "'", "`", "${", "/*", "*/", "//", "#", "\n", "\r\n", "\t", "    ",
    "fn", "def", "func", "function", "let", "if", "else", "for", "while", "match", "return", "class", "struct",
    "r#\"", "\"#", "\"\"\"", "=>", "->", ":=", "::", "<", ">", "|", "&", "*", ",", ";", ":", "=", ".", "x", "_",
    "A", "1", "0x", "é", "€", "𝄞", "\xc2\xa0", "\\", "@", "?", "!", "#define", "#if", "<T>", "'a",
};

void ejercitar(Dialect d, const std::string& texto) {
  auto arbol = d.parse(texto);
  ASSERT_TRUE(arbol.ok());
  const std::string_view fuentes[] = {texto};
  const std::string impreso = dorsk_core::ast::a_fuente_fiel(*arbol, fuentes);
  if (base::utf8_valido(texto)) {
    EXPECT_TRUE(impreso == texto) << int(d) << ": " << texto;
  }
  (void)dorsk_core::cas::hash_node(*arbol);
  (void)dorsk_core::ast::a_fuente(*arbol);
  for (Dialect otro : kDialectos) (void)dorsk_core::alpha::hash_definition_alpha(otro, *arbol);
  // A sealing that points past the sources must print from leaves without failing.
  (void)dorsk_core::ast::a_fuente_fiel(dorsk_core::ast::con_fuente(*arbol, 3), fuentes);
}

TEST(Fuzz, RandomPiecesAndBytes) {
  std::mt19937 azar(20261214);
  for (int ronda = 0; ronda < 300; ++ronda) {
    std::string texto;
    const int n = std::uniform_int_distribution<int>(0, 80)(azar);
    for (int i = 0; i < n; ++i) {
      if (azar() % 8 == 0) texto += static_cast<char>(azar() % 256);
      else texto += kPiezas[azar() % std::size(kPiezas)];
    }
    for (Dialect d : kDialectos) ejercitar(d, texto);
  }
}

// Trees close to the depth bound go through every recursive walk without exhausting the stack.
TEST(Fuzz, DeepestAcceptedTree) {
  const std::size_t n = dorsk_core::ast::kProfundidadMaxima - 10;
  ejercitar(Dialect::Python, "x = " + std::string(n, '[') + std::string(n, ']') + "\n");
  ejercitar(Dialect::JavaScript, "f(" + std::string(n / 2, '(') + std::string(n / 2, ')') + ");");
}

TEST(Fuzz, MutatedFixtures) {
  std::mt19937 azar(7);
  std::vector<std::pair<Dialect, std::string>> semillas;
  for (const auto& e : std::filesystem::directory_iterator(std::string(FIXTURES_DIR) + "/fiel")) {
    semillas.emplace_back(*dorsk_core::parse::detect_by_extension(e.path().extension().string().substr(1)),
                          base::prueba::leer_todo(e.path()));
  }
  semillas.emplace_back(Dialect::Rust, "fn f<'a>(x: &'a [u8]) -> Option<&'a u8> { match x { [a, ..] => Some(a), _ => None } }\n");
  semillas.emplace_back(Dialect::Python, "class C:\n    def m(self, *a, **k):\n        return [x for x in a if x]\n");
  semillas.emplace_back(Dialect::C, "#include <stdio.h>\nstatic int *f(int a[static 3]) { return a; }\n");
  semillas.emplace_back(Dialect::JavaScript, "export default async function* g({a, b = 1}, ...r) { yield* r; }\n");
  for (int ronda = 0; ronda < 500; ++ronda) {
    auto [d, texto] = semillas[azar() % semillas.size()];
    for (int m = 0; m < 4 && !texto.empty(); ++m) {
      const std::size_t pos = azar() % texto.size();
      const std::size_t largo = std::min<std::size_t>(azar() % 12, texto.size() - pos);
      switch (azar() % 4) {
        case 0: texto.erase(pos, largo); break;
        case 1: texto.insert(pos, kPiezas[azar() % std::size(kPiezas)]); break;
        case 2: texto.insert(pos, texto.substr(pos, largo)); break;
        default: texto[pos] = static_cast<char>(azar() % 256); break;
      }
    }
    ejercitar(d, texto);
  }
}

}  // namespace
