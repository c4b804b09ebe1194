// Serving a file in process, no sockets: the request through the route walk, the file opened
// beneath its root, the response head built and the whole body pulled. The compressed case
// is the hot small text file answered from the compressed-body cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "keldo_core/notacion.hpp"
#include "keldo_red/servir.hpp"
#include "pedido.hpp"

namespace {

using namespace keldo_red;


struct Sitio {
  std::filesystem::path raiz;
  std::shared_ptr<const estado::Estado> estado;
  std::shared_ptr<const servir::Conexion> conexion;

  Sitio() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "servir-bench-XXXXXX").string();
    raiz = ::mkdtemp(plantilla.data());
    for (auto [nombre, largo] : {std::pair{"a.txt", 1024}, {"b.bin", 100 * 1024}, {"c.html", 1024}}) {
      std::string datos;
      for (int i = 0; static_cast<int>(datos.size()) < largo; ++i) datos += "<li>entrada " + std::to_string(i) + "\n";
      datos.resize(static_cast<size_t>(largo));
      std::ofstream(raiz / nombre, std::ios::binary) << datos;
    }
    auto config = keldo_core::notacion::leer_config(
        R"((sites: [(names: ["*"], tls: Off, routes: [(actions: [Encode(with: [Zstd, Gzip]), Files(root: ")" +
        raiz.string() + R"(")])])]))");
    auto e = estado::Estado::nuevo(*config, 1, estado::Comun::nuevo(2), nullptr);
    estado = std::make_shared<const estado::Estado>(std::move(*e));
    conexion = bench_pedido::conexion_local();
  }
  ~Sitio() { std::filesystem::remove_all(raiz); }
};

void servir_archivo(benchmark::State& state, const char* ruta, const char* accept) {
  static Sitio sitio;
  bench_pedido::medir(state, sitio.conexion, sitio.estado, ruta, accept);
}

BENCHMARK_CAPTURE(servir_archivo, plain_1KiB, "/a.txt", "")->UseRealTime();
BENCHMARK_CAPTURE(servir_archivo, plain_100KiB, "/b.bin", "")->UseRealTime();
BENCHMARK_CAPTURE(servir_archivo, gzip_1KiB_html_cached, "/c.html", "gzip")->UseRealTime();

}  // namespace
