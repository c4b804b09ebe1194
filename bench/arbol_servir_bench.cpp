// Serving from a signed tree against serving the same bytes under `Files`, in process: the
// route walk, the lookup (the tree's pointer read and its manifest from the cache, the blob's
// soundness from its metadata once hashed), the response head and the whole body pulled.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/codificacion.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/paquete.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_red/servir.hpp"
#include "pedido.hpp"

namespace {

using namespace keldo_red;
namespace fs = std::filesystem;


// One folder served twice: as a directory under "/f/", and published as tree "t" at the root.
struct Sitio {
  fs::path raiz;
  std::shared_ptr<const estado::Estado> estado;
  std::shared_ptr<const servir::Conexion> conexion;

  Sitio() {
    std::string plantilla = (fs::temp_directory_path() / "arbol-bench-XXXXXX").string();
    raiz = ::mkdtemp(plantilla.data());
    fs::create_directories(raiz / "www" / "f");
    for (auto [nombre, largo] : {std::pair{"a.txt", 1024}, {"b.bin", 100 * 1024}, {"c.html", 4096}}) {
      std::string datos;
      for (int i = 0; static_cast<int>(datos.size()) < largo; ++i) datos += "<li>entrada " + std::to_string(i) + "\n";
      datos.resize(static_cast<size_t>(largo));
      std::ofstream(raiz / "www" / "f" / nombre, std::ios::binary) << datos;
    }
    keldo_arbol::manifiesto::Semilla semilla{};
    semilla.fill(7);
    auto almacen = *keldo_arbol::almacen::Almacen::abrir(raiz / "almacen");
    almacen->autorizar({{"t", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
    auto p = keldo_arbol::paquete::Paquete::desde_dir(raiz / "www" / "f", "t", {},
                                                      keldo_arbol::paquete::tipos_del_servidor());
    if (!p || !keldo_arbol::paquete::publicar_local(*almacen, *p, semilla, "")) std::abort();

    auto config = keldo_core::notacion::leer_config(
        R"((sites: [(names: ["*"], tls: Off, routes: [
            (match: (path: ["/f/*"]), actions: [Encode(with: [Zstd, Gzip]), Files(root: ")" +
        (raiz / "www").string() + R"(")]),
            (actions: [Encode(with: [Zstd, Gzip]), Tree(tree: "t")])])], store: Some(")" +
        (raiz / "almacen").string() + R"(")))");
    auto comun = estado::Comun::nuevo(2);
    comun->arboles = almacen;
    if (!config) std::abort();
    auto e = estado::Estado::nuevo(*config, 1, comun, nullptr);
    if (!e) std::abort();
    estado = std::make_shared<const estado::Estado>(std::move(*e));
    conexion = bench_pedido::conexion_local();
  }
  ~Sitio() { fs::remove_all(raiz); }
};

void servir(benchmark::State& state, const char* ruta, const char* accept) {
  static Sitio sitio;
  bench_pedido::medir(state, sitio.conexion, sitio.estado, ruta, accept);
}

BENCHMARK_CAPTURE(servir, files_1KiB, "/f/a.txt", "")->UseRealTime();
BENCHMARK_CAPTURE(servir, tree_1KiB, "/a.txt", "")->UseRealTime();
BENCHMARK_CAPTURE(servir, files_100KiB, "/f/b.bin", "")->UseRealTime();
BENCHMARK_CAPTURE(servir, tree_100KiB, "/b.bin", "")->UseRealTime();
// Files compress on the fly (answered from the compressed-body cache); trees send the stored variant.
BENCHMARK_CAPTURE(servir, files_4KiB_html_zstd, "/f/c.html", "zstd")->UseRealTime();
BENCHMARK_CAPTURE(servir, tree_4KiB_html_zstd, "/c.html", "zstd")->UseRealTime();

}  // namespace
