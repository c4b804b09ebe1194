// The request side of an access log: formatting one record and handing it to the writer's
// queue, which is all a request pays for its log line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The writer thread's pace in lines per second: four or eight producers hand over lines as
// fast as they can, and the clock stops when the file holds every line the queue took (the
// lines are all one length, so the file's size counts them); lines refused by a full queue
// show as `dropped`. The peer writes the same line the way an unbuffered logger does, one
// `write` per line.
void BM_HiloJson(benchmark::State& state) {
  char plantilla[] = "/tmp/acceso-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(plantilla);
  const std::filesystem::path archivo = dir / "access.log";
  const int productores = static_cast<int>(state.range(0));
  constexpr int kPorProductor = 50000;
  const Linea l = muestra();
  const std::size_t largo = json_de(l, Privacidad::Truncated).size() + 1;
  {
    auto e = Escritor::abrir({"bench", archivo, Privacidad::Truncated, 1 << 20});
    if (!e) return state.SkipWithError("cannot open the log");
    std::uint64_t escritas = 0;
    for (auto _ : state) {
      const std::uint64_t perdidas_antes = e->perdidas();
      std::vector<std::thread> hilos;
      for (int p = 0; p < productores; ++p)
        hilos.emplace_back([&] {
          for (int i = 0; i < kPorProductor; ++i) e->escribir(l);
        });
      for (auto& h : hilos) h.join();
      const std::uint64_t tomadas =
          static_cast<std::uint64_t>(productores) * kPorProductor - (e->perdidas() - perdidas_antes);
      while (std::filesystem::file_size(archivo) < tomadas * largo) std::this_thread::yield();
      escritas += tomadas;
      state.PauseTiming();
      std::filesystem::resize_file(archivo, 0);  // appends go on at the new end
      state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(escritas));
    state.counters["dropped"] = benchmark::Counter(static_cast<double>(e->perdidas()));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HiloJson)->Arg(4)->Arg(8)->UseRealTime();

void BM_UnaEscrituraPorLinea(benchmark::State& state) {
  char plantilla[] = "/tmp/acceso-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(plantilla);
  const std::string linea = json_de(muestra(), Privacidad::Truncated) + "\n";
  const int fd = ::open((dir / "access.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, linea.data(), linea.size()));
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UnaEscrituraPorLinea)->UseRealTime();

}  // namespace
