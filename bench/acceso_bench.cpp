// The request side of an access log: formatting one record and handing it to the writer's
// queue, which is all a request pays for its log line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "keldo_red/acceso.hpp"

namespace {

using namespace keldo_red::acceso;

Linea muestra() {
  Linea l;
  l.ruta = 3;
  l.remoto = {*Ip::leer("203.0.113.77"), 51234};
  l.sitio = "example.org";
  l.proto = "HTTP/2.0";
  l.metodo = "GET";
  l.host = "example.org";
  l.uri = "/docs/guide/install.html?lang=es";
  l.terminal = "static";
  l.ts = ahora();
  l.agente = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  l.referente = "https://example.org/docs/";
  l.tls.emplace("h2", "example.org");
  l.duracion = 0.000731;
  l.tamano = 18234;
  l.tipo = "text/html; charset=utf-8";
  l.estado = 200;
  l.cliente = *Ip::leer("198.51.100.23");
  return l;
}

void BM_FormatoJson(benchmark::State& state) {
  const Linea l = muestra();
  for (auto _ : state) benchmark::DoNotOptimize(json_de(l, Privacidad::Truncated));
}
BENCHMARK(BM_FormatoJson);

// Formatting plus the non-blocking hand-over, from one or several threads into one log;
// records the writer thread could not take in time are dropped and reported, as under load.
std::optional<Escritor> compartido;
std::filesystem::path carpeta;

void escribir(benchmark::State& state, Formato formato) {
  if (state.thread_index() == 0) {
    char plantilla[] = "/tmp/acceso-bench-XXXXXX";
    carpeta = ::mkdtemp(plantilla);
    auto e = Escritor::abrir({"bench", carpeta / "access.log", Privacidad::Truncated, 1 << 20, 0, 0, formato});
    if (e) compartido.emplace(*e);
  }
  const Linea l = muestra();
  for (auto _ : state) compartido->escribir(l);
  if (state.thread_index() == 0) {
    state.counters["dropped"] = benchmark::Counter(static_cast<double>(compartido->perdidas()));
    compartido.reset();
    std::filesystem::remove_all(carpeta);
  }
}
void BM_EscribirJson(benchmark::State& state) { escribir(state, Formato::Json); }
void BM_EscribirBinario(benchmark::State& state) { escribir(state, Formato::Binary); }
BENCHMARK(BM_EscribirJson)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EscribirBinario)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
