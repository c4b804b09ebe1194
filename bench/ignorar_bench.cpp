// Ignore rules: a pathological wildcard against a long name (a backtracking matcher would take
// about n^8 steps) and a walk-like series of queries over a tree with a few rule files.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "foreign_git/ignorar.hpp"

namespace {

using foreign_git::ignorar::Ignorados;

Ignorados con(std::map<std::string, std::string, std::less<>> archivos) {
  return Ignorados([archivos = std::move(archivos)](std::string_view dir) -> std::optional<std::string> {
    const auto it = archivos.find(dir);
    if (it == archivos.end()) return std::nullopt;
    return it->second;
  });
}

void BM_Patologico(benchmark::State& state) {
  Ignorados ignorados = con({{"", "a*a*a*a*a*a*a*a*b\n"}});
  const std::string nombre(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(ignorados.ignorado(nombre, false));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Patologico)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

void BM_Recorrido(benchmark::State& state) {
  std::vector<std::string> rutas;
  for (int d = 0; d < 50; ++d) {
    for (int f = 0; f < 20; ++f) {
      rutas.push_back("src/mod" + std::to_string(d) + "/sub/file" + std::to_string(f) + (f % 3 ? ".c" : ".o"));
    }
  }
  for (auto _ : state) {
    Ignorados ignorados = con({{"", "*.o\nbuild/\n!keep.o\n"}, {"src", "/mod1*/\n**/tmp\n"}});
    std::size_t n = 0;
    for (const auto& r : rutas) n += ignorados.ignorado(r, false);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rutas.size()));
}
BENCHMARK(BM_Recorrido);

}  // namespace
