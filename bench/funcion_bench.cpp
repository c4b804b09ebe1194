// What 10,000,000 units of fuel buy, in time, for work whose cost the instructions alone do not
// show: a plain loop as the yardstick, bulk memory and table operations, calls of a function
// with 50,000 locals, and host calls that move 1 MiB. Each iteration is one call of keldo-funcion's
// test modules (pesado.wat, hostil.wat.in) run until its fuel is gone; the time per iteration is
// the time per 10 M units. A call that ends otherwise than out of fuel is an error.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "keldo_funcion/funciones.hpp"

namespace {

namespace fs = std::filesystem;

// A functions folder holding copies of the test modules, removed at the end.
struct Carpeta {
  fs::path ruta;
  Carpeta() {
    std::string plantilla = (fs::temp_directory_path() / "funcion-bench-XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) std::abort();
    ruta = plantilla;
    for (const char* m : {"pesado.wasm", "hostil.wasm"}) fs::copy_file(fs::path(MODULOS_DIR) / m, ruta / m);
  }
  ~Carpeta() { fs::remove_all(ruta); }
};

void BM_DiezMillonesDeUnidades(benchmark::State& estado, const char* modulo, char caso) {
  Carpeta carpeta;
  auto funciones = keldo_funcion::Funciones::con_sentido(carpeta.ruta, nullptr, nullptr, nullptr);
  keldo_core::modelo::Capacidades capacidades;
  capacidades.almacen = std::string_view(modulo) == "hostil";  // hostil.wat imports the store
  capacidades.combustible = 10'000'000;
  keldo_core::funcion::PedidoFuncion pedido;
  pedido.metodo = std::string(1, caso);
  for (auto _ : estado) {
    auto hecho = funciones->correr(modulo, capacidades, pedido);
    if (hecho.respuesta.estado != 503) {
      estado.SkipWithError("the call did not run out of fuel");
      break;
    }
  }
}

BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, bucle, "hostil", 'N')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, memoria_fill_copy, "pesado", 'R')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, tabla_fill, "pesado", 'T')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, locales_50000, "hostil", 'V')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, leer_clave_largo, "hostil", 'K')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, leer_clave_copia, "hostil", 'C')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, escribir_clave, "hostil", 'E')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, cambiar_clave, "hostil", 'Z')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DiezMillonesDeUnidades, registrar, "hostil", 'W')->Unit(benchmark::kMillisecond);

}  // namespace
