// Reading, validating and writing a generated configuration of 200 sites, each with a few
// routes that use every common action, match conditions and a shared snippet.
#include <benchmark/benchmark.h>

#include <string>

#include "keldo_core/notacion.hpp"
#include "keldo_core/validar.hpp"

namespace {

// Builds the text by closing the raw string around each site number, which keeps names, header
// value, roots and tree name distinct per site. `{host}`, `{path}` and `{dir}` are literal text
// for the configuration, not substitutions made here. Each site has six routes, so 200 sites give
// 1200 besides the two in the snippet.
std::string config_de(int sitios) {
  // This head leaves the `sites` list and the outer parenthesis open; the return statement closes
  // both, so even zero sites gives balanced text.
  std::string t = R"(// generated
(
    listen: [(address: "[::]:80"), (address: "[::]:443", tls: true, http3: true)],
    logs: [(name: "principal", file: "/var/log/keldo/accesos.log", ip: Truncated)],
    store: Some("/var/lib/keldo/arboles"),
    functions: Some("/var/lib/keldo/funciones"),
    snippets: {
        "comunes": [
            (match: (path: ["/robots.txt"]), actions: [Respond(status: 200, body: Some("User-agent: *\n"), type: Some("text/plain"))]),
            (match: (header: [("User-Agent", "*bot*"), ("User-Agent", "*crawler*")]), actions: [Challenge(bits: 16)]),
        ],
    },
    sites: [
)";
  for (int i = 0; i < sitios; ++i) {
    const std::string n = std::to_string(i);
    t += R"(        Sitio(
            names: ["sitio)" + n + R"(.ejemplo.pe", "www.sitio)" + n + R"(.ejemplo.pe"],
            tls: Auto,
            log: Some("principal"),
            routes: [
                (actions: [Use(snippet: "comunes")]),
                (match: (path: ["/api/*"], method: ["GET", "POST"], remote_ip: ["10.0.0.0/8", "2001:db8::/32"]),
                 strip_prefix: Some("/api"),
                 actions: [Header(name: "X-Sitio", value: Some(")" + n + R"(")), Proxy(to: ["127.0.0.1:8080", "unix:/run/app.sock"], policy: RoundRobin)]),
                (match: (path: ["*.php"]), actions: [FastCgi(to: "unix:/run/php/php-fpm.sock", root: "/srv/sitio)" + n + R"(")]),
                (match: (path: ["/viejo/*"]), actions: [Redirect(to: "https://{host}/nuevo{path}", status: 301)]),
                (match: (path: ["/_f/*"]), actions: [Function(module: "forms", grants: (store: true, clock: true, net: ["api.ejemplo.pe:443"]))]),
                (actions: [
                    Encode(with: [Zstd, Gzip]),
                    Tree(tree: "sitio)" + n + R"(", on_missing: Continue),
                    Files(root: "/srv/sitio)" + n + R"(", try: ["{path}", "{path}/", "{dir}index.html"], index: ["index.html", "index.htm"]),
                ]),
            ],
        ),
)";
  }
  return t + "    ],\n)\n";
}

// Built on the first call and kept for the life of the program, so the benchmarks share one text
// and the reference stays valid.
const std::string& texto() {
  static const std::string t = config_de(200);
  return t;
}

void BM_Leer200Sitios(benchmark::State& state) {
  const auto leida = keldo_core::notacion::leer_config(texto());
  // Checked once before timing, because a reader that fails early would otherwise look fast. The
  // order matters: `leida` is dereferenced only after it is known to hold a value.
  if (!leida || leida->sites.size() != 200 || !keldo_core::validar::validar(*leida))
    return state.SkipWithError("the generated configuration does not read or validate");
  // The parsed configuration is a temporary, so its destruction is part of the measured time as
  // well.
  for (auto _ : state) benchmark::DoNotOptimize(keldo_core::notacion::leer_config(texto()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texto().size()));
}
BENCHMARK(BM_Leer200Sitios)->Unit(benchmark::kMillisecond);

void BM_Validar200Sitios(benchmark::State& state) {
  // Read once before the loop, so only validation is timed. The dereference relies on the
  // generated text being readable, which BM_Leer200Sitios checks for the same text.
  const auto config = *keldo_core::notacion::leer_config(texto());
  for (auto _ : state) benchmark::DoNotOptimize(keldo_core::validar::validar(config));
}
BENCHMARK(BM_Validar200Sitios)->Unit(benchmark::kMillisecond);

void BM_Escribir200Sitios(benchmark::State& state) {
  // As in BM_Validar200Sitios, reading stays outside the loop and the same parsed value is written
  // each time.
  const auto config = *keldo_core::notacion::leer_config(texto());
  for (auto _ : state) benchmark::DoNotOptimize(keldo_core::notacion::escribir_config(config));
}
BENCHMARK(BM_Escribir200Sitios)->Unit(benchmark::kMillisecond);

}  // namespace
