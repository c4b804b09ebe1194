// Message lookups once the bundle exists: the cost a program pays for every text it shows.
#include <benchmark/benchmark.h>

#include "lokia_localize/localize.hpp"
#include "lokia_localize/overrides.hpp"

namespace {

void preparar() {
  static const bool listo = [] {
    // A message of exactly two placeholders, whatever the catalog holds.
    (void)lokia_localize::register_override("es-PE", "bench-two = copiado { $path } a { $dir }\n");
    (void)lokia_localize::set_locale("es-PE");
    return true;
  }();
  (void)listo;
}

void BM_t_args_two(benchmark::State& state) {
  preparar();
  const std::string path = "content/blog/2026/entrada.md";
  const std::string dir = "public/blog";
  for (auto _ : state) benchmark::DoNotOptimize(lokia_localize::t_args("bench-two", {{"path", path}, {"dir", dir}}));
}
BENCHMARK(BM_t_args_two)->ThreadRange(1, 8)->UseRealTime();

void BM_t(benchmark::State& state) {
  preparar();
  for (auto _ : state) benchmark::DoNotOptimize(lokia_localize::t("pelmo-lang-self"));
}
BENCHMARK(BM_t);

void BM_t_n_plural(benchmark::State& state) {
  preparar();
  long long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lokia_localize::t_n("pelmo-cli-errors", "n", n++ % 3));
}
BENCHMARK(BM_t_n_plural);

}  // namespace
