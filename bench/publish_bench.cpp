// Publishing a generated 10,000-file site into a local tree store: cold (an empty store, so
// every blob is compressed, written and synced) and unchanged (packing again and finding
// that nothing changed). Figures are files per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/codificacion.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/paquete.hpp"

namespace {

namespace fs = std::filesystem;
using namespace keldo_arbol;

constexpr int kArchivos = 10000;

// mkdtemp fills in the X's inside `plantilla` itself, so the text must be writable, and the path
// copies the result before that local goes away.
fs::path carpeta_temporal(const char* nombre) {
  std::string plantilla = (fs::temp_directory_path() / (std::string(nombre) + "-XXXXXX")).string();
  return ::mkdtemp(plantilla.data());
}

// 100 folders of 100 files: pages of 2-6 KB of text, some styles, and small images.
const fs::path& sitio() {
  static const fs::path dir = [] {
    fs::path d = carpeta_temporal("publish-bench-site");
    // A fixed start value makes the same site in every run; `x` carries on from file to file, so
    // their order matters.
    std::uint32_t x = 7;
    for (int i = 0; i < kArchivos; ++i) {
      fs::path carpeta = d / ("seccion-" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(carpeta);
      std::string nombre = "pagina-" + std::to_string(i);
      std::string contenido;
      if (i % 10 == 9) {
        nombre += ".png";
        // The top byte is taken because the low bits of such a generator repeat quickly; these
        // 1500 bytes hardly compress.
        for (int j = 0; j < 1500; ++j) contenido.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
      } else {
        nombre += i % 10 == 8 ? ".css" : ".html";
        contenido = "<article id=\"" + std::to_string(i) + "\">";
        // The target runs from 2000 to 6000 bytes: file 7 has i % 5 = 2 and stops at the first
        // paragraph that reaches 4000.
        while (contenido.size() < 2000u + (i % 5) * 1000u) {
          contenido += "<p>La casa de la sierra tiene un patio con " + std::to_string(x = x * 1103515245 + 12345) +
                       " piedras.</p>\n";
        }
      }
      std::ofstream(carpeta / nombre, std::ios::binary) << contenido;
    }
    return d;
  }();
  return dir;
}

manifiesto::Semilla semilla() {
  manifiesto::Semilla s;
  s.fill(1);
  return s;
}

std::shared_ptr<almacen::Almacen> abrir(const fs::path& raiz) {
  auto a = *almacen::Almacen::abrir(raiz);
  // The key must come from the seed that `publicar` passes, and the site name must match the one
  // given there.
  a->autorizar({{"sitio", {base::hex(manifiesto::clave_publica(semilla()))}}});
  return a;
}

void publicar(benchmark::State& state, almacen::Almacen& a) {
  auto p = paquete::Paquete::desde_dir(sitio(), "sitio", {}, paquete::tipos_del_servidor());
  auto r = paquete::publicar_local(a, *p, semilla(), "bench");
  if (!r) state.SkipWithError(almacen::mensaje(r.error()).c_str());
}

void BM_PublicarEnFrio(benchmark::State& state) {
  // Builds the site before timing starts, or the first iteration would include writing it.
  sitio();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path raiz = carpeta_temporal("publish-bench-store");
    auto a = abrir(raiz);
    state.ResumeTiming();
    publicar(state, *a);
    state.PauseTiming();
    fs::remove_all(raiz);
    state.ResumeTiming();
  }
  // This kind of counter is multiplied by the iterations and divided by the time: 2 runs in 4 s
  // give 2 * 10000 / 4 = 5000 files per second.
  state.counters["archivos/s"] = benchmark::Counter(kArchivos, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PublicarEnFrio)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PublicarSinCambios(benchmark::State& state) {
  fs::path raiz = carpeta_temporal("publish-bench-store");
  auto a = abrir(raiz);
  // Fills the store outside the timed loop, so that the first timed iteration already finds
  // everything in place.
  publicar(state, *a);
  for (auto _ : state) publicar(state, *a);
  state.counters["archivos/s"] = benchmark::Counter(kArchivos, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(raiz);
}
BENCHMARK(BM_PublicarSinCambios)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
