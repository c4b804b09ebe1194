// `espejo-dev roundtrip` against parse5's serialize(parse(page)) on pages shaped like the ones
// mirrors hold: a WordPress page, inline SVG and MathML, templates, tables, broken markup,
// noscript, raw bytes, a frameset behind a byte-order mark. Skipped only when node or npm is
// missing or parse5 cannot be installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/prueba.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CruceParse5, RoundtripSerializesAsParse5) {
  std::vector<std::string> paginas;
  for (const auto& e : fs::directory_iterator(fs::path(FIXTURES_DIR) / "paginas")) paginas.push_back(e.path().string());
  std::sort(paginas.begin(), paginas.end());
  base::prueba::CarpetaTemporal tmp;
  base::prueba::escribir(tmp / "paginas.json", nlohmann::json(paginas).dump());
  const auto e = base::prueba::ejecutar("sh '" + std::string(CRUCE_HTML_DIR) + "/ejecutar.sh' '" + NPM_HTML_DIR +
                                        "' serializar '" + (tmp / "paginas.json").string() + "'");
  if (e.codigo == 77) GTEST_SKIP() << "node or npm is not installed: the cross-check did not run";
  if (e.codigo == 78) GTEST_SKIP() << "npm could not install parse5 (offline?): the cross-check did not run";
  ASSERT_EQ(e.codigo, 0) << e.salida;
  const auto esperados = nlohmann::json::parse(e.salida);
  ASSERT_EQ(esperados.size(), paginas.size());
  for (std::size_t k = 0; k < paginas.size(); ++k) {
    const auto nuestro = base::prueba::ejecutar(std::string(TEST_BIN_DIR) + "/espejo-dev roundtrip '" + paginas[k] + "'");
    ASSERT_EQ(nuestro.codigo, 0) << paginas[k];
    EXPECT_EQ(nuestro.salida, esperados[k].get<std::string>()) << paginas[k];
  }
}

}  // namespace
