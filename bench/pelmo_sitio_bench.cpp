// Reading and validating a generated site: N entries of one type in two languages (2N entry
// files), with templates and a large sparse media file that must only be stat'ed. Run with
// N = 1000 and N = 10000 to see that the time grows linearly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/validar.hpp"

namespace fs = std::filesystem;

namespace {

// Generates a site in a temporary folder, then times reading it, validating it, and both together.
// The benchmarks get their folder from sitio, which generates each size once and keeps it until
// the process exits. Missing parent folders are created here, so generar can write its files in
// any order.
void escribir(const fs::path& ruta, const std::string& texto) {
  fs::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary) << texto;
}

fs::path generar(int entradas) {
  // mkdtemp overwrites the XXXXXX in place, so the template must be a writable string and not a
  // literal.
  std::string plantilla = (fs::temp_directory_path() / "pelmo-bench-XXXXXX").string();
  fs::path raiz = ::mkdtemp(plantilla.data());
  escribir(raiz / "pelmo.toml", R"(name = "Banco"
url = "https://banco.example"
[[languages]]
code = "es"
[[languages]]
code = "en"
required = true
[[types]]
name = "post"
route = "/blog/{slug}/"
template = "post"
dated = true
fields = [
  { name = "title", kind = "text", required = true },
  { name = "date", kind = "date", translatable = false },
  { name = "tags", kind = "tags" },
  { name = "cover", kind = "media", translatable = false },
  { name = "description", kind = "text" },
]
)");
  escribir(raiz / "templates" / "post.html", "<article>{{contenido}}</article>\n");
  escribir(raiz / "media" / "foto.jpg", "jpg");
  escribir(raiz / "media" / "video.mp4", "");
  // resize_file needs an existing file, hence the empty write just before. 512 << 20 is 536870912
  // bytes, or 512 MiB.
  fs::resize_file(raiz / "media" / "video.mp4", 512ull << 20);  // sparse, never read
  const std::string cuerpo(1500, 'x');
  // Each entry links to the next and the last one back to the first: with 1000 entries,
  // entrada-999 links to @entrada-0. Every link therefore has a target. With zero entries the loop
  // is skipped, and so is the modulo by zero.
  for (int i = 0; i < entradas; ++i) {
    const std::string clave = "entrada-" + std::to_string(i);
    escribir(raiz / "content" / "post" / (clave + ".md"),
             "+++\nstate = \"published\"\ntitle = \"Entrada " + std::to_string(i) +
                 "\"\ndate = 2024-02-03\ntags = [\"a\", \"b\"]\ncover = \"media/foto.jpg\"\n"
                 "description = \"Resumen\"\n+++\n" + cuerpo + "\n[otra](@entrada-" + std::to_string((i + 1) % entradas) +
                 ")\n");
    // The English file leaves out date and cover, which pelmo.toml declares as not translatable.
    escribir(raiz / "content" / "post" / (clave + ".en.md"),
             "+++\ntitle = \"Entry " + std::to_string(i) + "\"\ntranslated_from = \"0000000000000000\"\n+++\n" + cuerpo + "\n");
  }
  return raiz;
}

// The reference returned stays valid when another size is added, because std::map does not move
// its elements.
const fs::path& sitio(int entradas) {
  static std::map<int, fs::path> sitios;
  auto& ruta = sitios[entradas];
  if (ruta.empty()) {
    ruta = generar(entradas);
    // Registered once per size, though the first handler to run already removes all the folders; a
    // later one finds nothing left to delete. The map was constructed before the registration, so
    // it is still alive when the handlers run.
    std::atexit([] {
      for (auto& [n, r] : sitios) fs::remove_all(r);
    });
  }
  return ruta;
}

void BM_LeerYValidar(benchmark::State& state) {
  // Fetched before the loop, so generating the site is not timed.
  const fs::path& raiz = sitio(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto leido = pelmo_core::carpeta::leer(raiz);
    if (!leido.ok()) state.SkipWithError("reading failed");
    auto defectos = pelmo_core::validar::validar(leido->proyecto);
    benchmark::DoNotOptimize(defectos);
  }
  // Counts entries, not files: 1000 here means 2000 entry files.
  state.counters["entradas"] = static_cast<double>(state.range(0));
}
// The second size is ten times the first, so linear growth shows as about ten times the time.
BENCHMARK(BM_LeerYValidar)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The two halves apart: reading alone, and validating a site read once.
void BM_Leer(benchmark::State& state) {
  const fs::path& raiz = sitio(static_cast<int>(state.range(0)));
  // The result is a temporary, so the time includes destroying it as well as reading.
  for (auto _ : state) benchmark::DoNotOptimize(pelmo_core::carpeta::leer(raiz));
}
BENCHMARK(BM_Leer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Validar(benchmark::State& state) {
  // Read once outside the loop; every pass validates the same project in memory.
  auto leido = pelmo_core::carpeta::leer(sitio(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(pelmo_core::validar::validar(leido->proyecto));
}
BENCHMARK(BM_Validar)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
