// The CommonMark spec examples, rendered with raw HTML allowed, must come out exactly as the
// spec writes them, except the few listed below: Debian's cmark-gfm (0.29) parses by an older
// edition of the spec than the examples (0.31.2) in those cases. None of the differences is
// ours: the extensions' markup never shows up in the core examples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pelmo_proyectar/markdown.hpp"

namespace pelmo_proyectar::markdown {
namespace {

// Example number -> why our HTML differs from the spec's.
const std::map<int, std::string_view>& diferencias() {
  static const std::map<int, std::string_view> d = {
      {28, "0.31 keeps an out-of-range numeric reference as text; 0.29 writes U+FFFD"},
      {171, "0.30 added textarea to the raw-text HTML blocks"},
      {354, "0.31 counts currency symbols as punctuation for emphasis flanking"},
      {625, "0.31 changed what ends an HTML comment"},
      {626, "0.31 accepts <!--> and <!---> as complete comments"},
  };
  return d;
}

TEST(CommonMarkSpec, ExamplesRenderAsTheSpecSays) {
  const std::string dir = std::string(TEST_BIN_DIR) + "/../npm/commonmark-spec";
  const std::string guion =
      (std::filesystem::path(FIXTURES_DIR).parent_path() / "commonmark_spec.sh").string();
  const std::string orden = "sh '" + guion + "' '" + dir + "'";
  int rc = std::system(orden.c_str());
  if (rc != 0) GTEST_SKIP() << "commonmark-spec not available (node/npm missing or offline)";
  std::ifstream entrada(dir + "/examples.bin", std::ios::binary);
  std::stringstream todo;
  todo << entrada.rdbuf();
  std::string texto = todo.str();

  auto nada = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  int vistos = 0;
  std::size_t pos = 0;
  auto campo = [&]() {
    std::size_t fin = texto.find('\0', pos);
    std::string s = texto.substr(pos, fin - pos);
    pos = fin + 1;
    return s;
  };
  while (pos < texto.size()) {
    int numero = std::stoi(campo());
    std::string md = campo();
    std::string esperado = campo();
    ++vistos;
    std::string obtenido = a_html(md, true, nada);
    bool listado = diferencias().count(numero) > 0;
    if (listado) {
      EXPECT_NE(obtenido, esperado) << "example " << numero << " now passes: take it off the list";
    } else {
      EXPECT_EQ(obtenido, esperado) << "example " << numero << "\n" << md;
    }
  }
  EXPECT_GT(vistos, 600);
}

}  // namespace
}  // namespace pelmo_proyectar::markdown
