// Streaming a file body from the page cache: reads inside the poll against reads handed to
// the blocking pool (the cost of the hand-off per 64 KiB chunk).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "keldo_red/cuerpo.hpp"
#include "keldo_red/piscina.hpp"

namespace {

using namespace keldo_red::cuerpo;


// A temporary file of `largo` bytes that lives as long as the object. mkstemp replaces the X's
// inside `plantilla`, so the path is copied only afterwards. If the file cannot be created, the
// write on fd -1 fails and the program aborts.
struct Archivo {
  std::filesystem::path ruta;
  explicit Archivo(size_t largo) {
    std::string plantilla = (std::filesystem::temp_directory_path() / "cuerpo-bench-XXXXXX").string();
    const int fd = ::mkstemp(plantilla.data());
    ruta = plantilla;
    const std::string datos(largo, 'k');
    if (::write(fd, datos.data(), datos.size()) != static_cast<ssize_t>(datos.size())) std::abort();
    ::close(fd);
  }
  ~Archivo() { std::filesystem::remove(ruta); }
};

void BM_ArchivoCuerpo(benchmark::State& estado) {
  const size_t largo = static_cast<size_t>(estado.range(0));
  Archivo archivo(largo);
  keldo_red::Piscina piscina(2);
  // A null pool selects reading inside the poll.
  keldo_red::Piscina* usar = estado.range(1) ? &piscina : nullptr;
  Espera espera;
  for (auto _ : estado) {
    // The file is opened anew in each iteration, so the time includes the open and building the
    // body.
    auto c = keldo_red::cuerpo::archivo(base::Descriptor(::open(archivo.ruta.c_str(), O_RDONLY)), 0, largo, usar);
    size_t total = 0;
    for (;;) {
      Paso p = c->sondear(espera);
      if (p.clase == Paso::Clase::pendiente) {
        espera.esperar();
        continue;
      }
      if (p.clase != Paso::Clase::datos) break;
      total += p.datos.size();
    }
    // Any step that is neither data nor pending ends the loop, so a body cut short by a failure is
    // caught here by its length.
    if (total != largo) std::abort();
  }
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations() * largo));
  estado.SetLabel(usar ? "blocking pool" : "in the poll");
}
// Real time is used because the pool's reads run on other threads, whose CPU time the benchmark
// thread's clock does not include.
BENCHMARK(BM_ArchivoCuerpo)->ArgsProduct({{1024, 102400, 1048576}, {0, 1}})->UseRealTime();

}  // namespace
