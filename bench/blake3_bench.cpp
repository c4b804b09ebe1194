// BLAKE3 throughput on 1 MiB (cache-resident) and 256 MiB (memory-bound, the size that
// blake3-vs-b3sum.sh sets beside `b3sum`).
#include <benchmark/benchmark.h>

#include "base/blake3.hpp"

static void BM_Blake3(benchmark::State& state) {
  base::Bytes datos(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(base::blake3::hash(datos));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(datos.size()));
}
BENCHMARK(BM_Blake3)->Arg(1 << 20)->Arg(256 << 20);
