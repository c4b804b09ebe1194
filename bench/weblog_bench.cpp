// Access-log reading: lines per second for combined lines (with a virtual host) and JSON lines.
#include <benchmark/benchmark.h>

#include <string>

#include "foreign_weblog/acceso.hpp"

namespace {

std::string repetir(const std::string& linea, int veces) {
  std::string texto;
  // The final size is known, so reserving it avoids regrowing the text while appending.
  texto.reserve(linea.size() * static_cast<std::size_t>(veces));
  for (int i = 0; i < veces; ++i) texto += linea;
  return texto;
}

void leer_texto(benchmark::State& state, const std::string& linea) {
  constexpr int kLineas = 10000;
  // Built once before the loop, so only the reading is timed.
  const std::string texto = repetir(linea, kLineas);
  // Keeps the compiler from dropping a result that nothing else uses.
  for (auto _ : state) benchmark::DoNotOptimize(foreign_weblog::leer(texto));
  // Totals over the whole run: 3 iterations count as 30000 lines, which the library divides by the
  // time.
  state.SetItemsProcessed(state.iterations() * kLineas);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texto.size()));
}

void BM_Combined(benchmark::State& state) {
  // The pieces join into one line; the line break stands outside the raw strings, where `\n` is
  // still an escape.
  leer_texto(state, R"(www.example.com 203.0.113.7 - - [10/Oct/2000:13:55:36 -0700] "GET /blog/post?id=42 HTTP/1.1" )"
                    R"x(200 2326 "https://example.com/" "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0")x" "\n");
}
BENCHMARK(BM_Combined);

void BM_Json(benchmark::State& state) {
  leer_texto(state, R"({"level":"info","ts":1700000000.5,"logger":"http.log.access","msg":"handled request",)"
                    R"("request":{"client_ip":"203.0.113.7","method":"GET","host":"example.com","uri":"/blog/post?id=42",)"
                    R"("headers":{"User-Agent":["Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0"],"Referer":["https://example.com/"]}},)"
                    R"("duration":0.0021,"size":2326,"status":200})" "\n");
}
BENCHMARK(BM_Json);

}  // namespace
