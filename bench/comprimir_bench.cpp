// The per-response cost of choosing a coding and compressing a 10 KiB HTML page on the fly.
#include <benchmark/benchmark.h>

#include <string>

#include "keldo_red/comprimir.hpp"
#include "keldo_red/tipos.hpp"

namespace {

using keldo_red::comprimir::Codificacion;

constexpr Codificacion kOfrecidas[] = {Codificacion::Zstd, Codificacion::Gzip};
constexpr std::string_view kNavegador = "gzip, deflate, br, zstd";
constexpr std::string_view kCurl = "deflate, gzip";

// The loop ends once the text holds at least 10210 bytes, and the resize then fixes the length at
// 10217 wherever the last item stopped, before the closing tags go on.
std::string pagina() {
  std::string html = "<!doctype html><html><head><title>Entradas</title></head><body><ul>\n";
  for (int i = 0; html.size() < 10240 - 30; ++i)
    html += "<li><a href=\"/entradas/" + std::to_string(i * 37 % 1000) + "\">Entrada número " + std::to_string(i) +
            "</a></li>\n";
  html.resize(10240 - 23);
  html += "</ul></body></html>\n";
  return html;
}

// One iteration negotiates both headers, so the reported time is the sum of the two calls.
void BM_Negociar(benchmark::State& estado) {
  for (auto _ : estado) {
    benchmark::DoNotOptimize(keldo_red::comprimir::negociar(kNavegador, kOfrecidas));
    benchmark::DoNotOptimize(keldo_red::comprimir::negociar(kCurl, kOfrecidas));
  }
}
BENCHMARK(BM_Negociar);

void BM_TipoDe(benchmark::State& estado) {
  for (auto _ : estado) {
    const std::string_view tipo = keldo_red::tipos::tipo_de("/blog/2026/entrada.html");
    benchmark::DoNotOptimize(keldo_red::tipos::comprimible(tipo));
  }
}
BENCHMARK(BM_TipoDe);

// Negotiation and compression of one page, as a response with on-the-fly coding pays them.
void BM_NegociarYComprimir(benchmark::State& estado) {
  const std::string html = pagina();
  // Argument 0 measures the browser's header and argument 1 curl's.
  const std::string_view cabecera = estado.range(0) == 0 ? kNavegador : kCurl;
  size_t salida = 0;
  for (auto _ : estado) {
    // The result is dereferenced unchecked, so a header used here must share a coding with
    // kOfrecidas: kNavegador lists gzip and zstd, kCurl lists gzip.
    const auto c = keldo_red::comprimir::negociar(cabecera, kOfrecidas);
    auto r = keldo_red::comprimir::comprimir(base::vista(html), *c);
    salida = r->size();
    benchmark::DoNotOptimize(r);
  }
  // The label negotiates again because `c` ends with the loop body; this call is outside the timed
  // loop, and `salida` keeps the size from the last iteration.
  estado.SetLabel(std::string(keldo_red::comprimir::token(*keldo_red::comprimir::negociar(cabecera, kOfrecidas))) +
                  " 10240 -> " + std::to_string(salida) + " B");
  // Counts the page's bytes before compression, so the rate is input consumed.
  estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations() * html.size()));
}
BENCHMARK(BM_NegociarYComprimir)->Arg(0)->Arg(1);

}  // namespace
