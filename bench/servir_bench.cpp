// Serving a file in process, no sockets: the request through the route walk, the file opened
// beneath its root, the response head built and the whole body pulled. The compressed case
// is the hot small text file answered from the compressed-body cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "keldo_core/notacion.hpp"
#include "keldo_red/servir.hpp"

namespace {

using namespace keldo_red;

using cuerpo::Espera;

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
    auto c = std::make_shared<servir::Conexion>();
    c->remoto.ip = *keldo_core::red::Ip::leer("127.0.0.1");
    conexion = c;
  }
  ~Sitio() { std::filesystem::remove_all(raiz); }
};

void servir_archivo(benchmark::State& state, const char* ruta, const char* accept) {
  static Sitio sitio;
  Espera espera;
  size_t bytes = 0;
  for (auto _ : state) {
    servir::Solicitud s;
    s.metodo = "GET";
    s.destino = ruta;
    s.cabeceras.anadir("Host", "bench");
    s.cabeceras.anadir("User-Agent", "bench/1.0");
    if (*accept) s.cabeceras.anadir("Accept-Encoding", accept);
    std::optional<servir::Respuesta> r;
    std::mutex m;
    std::condition_variable cv;
    servir::atender(std::move(s), sitio.conexion, sitio.estado, [&](servir::Respuesta res) {
      std::lock_guard l(m);
      r = std::move(res);
      cv.notify_one();
    });
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return r.has_value(); });
    }
    if (r->estado != 200) state.SkipWithError("not 200");
    for (;;) {
      cuerpo::Paso p = r->cuerpo.sondear(espera);
      if (p.clase == cuerpo::Paso::Clase::pendiente) espera.esperar();
      else if (p.clase == cuerpo::Paso::Clase::datos) bytes += p.datos.size();
      else break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(servir_archivo, plain_1KiB, "/a.txt", "")->UseRealTime();
BENCHMARK_CAPTURE(servir_archivo, plain_100KiB, "/b.bin", "")->UseRealTime();
BENCHMARK_CAPTURE(servir_archivo, gzip_1KiB_html_cached, "/c.html", "gzip")->UseRealTime();

}  // namespace
