/*
 * Pins the numbers and the text of the benchmark report: percentiles are picked by rounded index
 * and divided by a thousand, and informe writes either JSON or a plain line.
 */
#include "keldo_cli/bench.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace keldo::bench {
namespace {

TEST(BenchPercentil, IndexRoundsHalfAwayFromZero) {
  EXPECT_EQ(Resultado::percentil({}, 0.5), 0.0);
  EXPECT_EQ(Resultado::percentil({250}, 0.999), 0.25);
  const std::vector<std::uint32_t> cuatro{100, 200, 300, 400};
  // 0.5 × 3 = 1.5 rounds to index 2, so 300 gives 0.3.
  EXPECT_EQ(Resultado::percentil(cuatro, 0.5), 0.3);
  EXPECT_EQ(Resultado::percentil(cuatro, 0.99), 0.4);
  EXPECT_EQ(Resultado::percentil({10, 20}, 0.5), 0.02);  // 0.5 × 1 rounds up to index 1
  std::vector<std::uint32_t> mil(1000);
  std::iota(mil.begin(), mil.end(), 0u);
  // 0.99 × 999 = 989.01, index 989.
  EXPECT_EQ(Resultado::percentil(mil, 0.99), 0.989);
}

TEST(BenchInforme, ZeroConnectionsReportNothingAsNumbers) {
  auto t = medir(Bench{"127.0.0.1:9", "h", "/", 0, 1, false, false, true});
  ASSERT_TRUE(t);
  EXPECT_EQ(informe(*t, true).substr(0, 43), "{\"codes\":{},\"errors\":0,\"max_ms\":0.0,\"mb_s\":");
}

TEST(BenchInforme, StatusCountsCloseTheLine) {
  Totales t;
  t.segundos = 10.0;
  t.resultado.pedidos = 2000;
  // Given with 404 first; the line lists them in ascending order.
  t.resultado.codigos = {{404, 10}, {200, 1990}};
  t.resultado.muestras = {4100};
  const std::string linea = informe(t, false);
  EXPECT_TRUE(linea.ends_with(" · {200: 1990, 404: 10}\n")) << linea;
}

}  // namespace
}  // namespace keldo::bench
