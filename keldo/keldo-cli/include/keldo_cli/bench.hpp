// `bench`: a measured load on one HTTP server. A fixed number of connections, spread over one
// event loop per core, each send GETs of one path back to back until a deadline; the counts,
// rates, latency percentiles and status codes are merged once at the end. HTTP/1.1 or HTTP/2
// (prior knowledge), in clear text or over TLS whose certificate is accepted whatever it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo::bench {

// What one connection did, and, merged, the whole run.
struct Resultado {
  std::vector<std::uint32_t> muestras;  // microseconds per completed request
  std::uint64_t pedidos = 0;
  std::uint64_t errores = 0;
  std::uint64_t bytes = 0;
  std::map<std::uint16_t, std::uint64_t> codigos;

  void sumar(Resultado&& otro);
  // Milliseconds at fraction `q` of the sorted samples (index rounded half away from zero).
  static double percentil(const std::vector<std::uint32_t>& ordenadas, double q);
};

struct Totales {
  Resultado resultado;  // samples sorted
  double segundos = 0;
};

// A request still running this long after the deadline is dropped as an error, so a stalled
// peer cannot hold the command.
inline constexpr std::chrono::seconds kGracia{10};

// Runs the load; a host or path that cannot form a request is refused before anything starts.
base::Resultado<Totales, std::string> medir(const Bench& cmd);

// The report line (localized) or, with `json`, one compact JSON object.
std::string informe(const Totales& t, bool json);

base::Resultado<void, std::string> correr(const Bench& cmd, std::ostream& out);

}  // namespace keldo::bench
