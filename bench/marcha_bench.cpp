// The route walk for one request on a 20-route site, as request serving runs it: the sink
// that keeps nothing and a world that answers from memory (so the figure is the walk's own).
#include <benchmark/benchmark.h>

#include <string>

#include "keldo_core/marcha.hpp"
#include "keldo_core/notacion.hpp"

namespace {

using namespace keldo_core;

// 18 routes that each test a different condition, then headers, then files.
const modelo::Config& configuracion() {
  static const modelo::Config c = [] {
    std::string rutas;
    for (int i = 0; i < 6; ++i) {
      const std::string n = std::to_string(i);
      rutas += "(match: (path: [\"/api" + n + "/*\", \"/v" + n + "\"]), strip_prefix: Some(\"/api" + n +
               "\"), actions: [Proxy(to: [\"127.0.0.1:80" + n + "\"])]),\n";
      rutas += "(match: (path: [\"*.php\"], method: [\"POST\"]), actions: [FastCgi(to: \"unix:/s" + n +
               "\", root: \"/srv\")]),\n";
      rutas += "(match: (header: [(\"X-Clave\", \"k" + n +
               "*\")], remote_ip: [\"10.0.0.0/8\"]), actions: "
               "[Redirect(to: \"https://{host}/n{path}\", status: 301)]),\n";
    }
    rutas += "(actions: [Header(name: \"Cache-Control\", value: Some(\"public\")), Encode(with: [Zstd, Gzip])]),\n";
    rutas += "(actions: [Files(root: \"/srv\")]),\n";
    auto r = notacion::leer_config(
        "(sites: [(names: [\"otro.pe\"]), (names: [\"*.ejemplo.pe\", \"ejemplo.pe\"], "
        "routes: [" +
        rutas + "])])");
    return *r;
  }();
  return c;
}

class MundoFijo : public marcha::Mundo {
 public:
  marcha::Tipo existe(const modelo::Raiz&, std::string_view ruta) const override {
    if (ruta == "/blog/2026/nota.html") return marcha::Tipo::Archivo;
    return ruta.ends_with('/') ? marcha::Tipo::Directorio : marcha::Tipo::Nada;
  }
  std::optional<redirecciones::Destino> redireccion(const modelo::Raiz&, std::string_view,
                                                    std::string_view) const override {
    return std::nullopt;
  }
};

void recorrer(benchmark::State& estado, const char* uri) {
  const modelo::Config& c = configuracion();
  if (c.sites.size() != 2 || c.sites[1].routes.size() != 20) {
    estado.SkipWithError("the site does not have 20 routes");
    return;
  }
  marcha::Pedido pedido = marcha::Pedido::get("www.ejemplo.pe:443", uri);
  pedido.cabeceras = {{"user-agent", "Mozilla/5.0"}, {"accept", "text/html"}, {"x-clave", "otra"}};
  const MundoFijo mundo;
  traza::SinTraza sin_traza;
  for (auto _ : estado) {
    marcha::Decision d = marcha::decidir(c, pedido, mundo, sin_traza);
    benchmark::DoNotOptimize(d);
  }
}

// Every route examined; the last one serves the file.
void BM_Decidir_UltimaRuta(benchmark::State& s) { recorrer(s, "/blog/2026/nota.html?utm=x"); }
// Answered by the first route.
void BM_Decidir_PrimeraRuta(benchmark::State& s) { recorrer(s, "/api0/usuarios/7"); }
// No route answers: 404 after all 20.
void BM_Decidir_Ninguna(benchmark::State& s) { recorrer(s, "/no/hay/nada"); }

BENCHMARK(BM_Decidir_UltimaRuta);
BENCHMARK(BM_Decidir_PrimeraRuta);
BENCHMARK(BM_Decidir_Ninguna);

}  // namespace
