#include "cabeceras.hpp"

#include <chrono>
#include <ctime>

#include "keldo_red/archivos.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {

const std::string& fecha_http() {
  thread_local std::string texto;
  thread_local std::time_t segundo = -1;
  const std::time_t ahora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (ahora != segundo) {
    segundo = ahora;
    texto = archivos::fecha_http(ahora);
  }
  return texto;
}

bool de_salto(std::string_view n) {
  static constexpr std::string_view kSaltos[] = {"connection", "keep-alive", "proxy-connection", "transfer-encoding",
                                                 "upgrade",    "te",         "trailer"};
  for (const auto salto : kSaltos)
    if (n.size() == salto.size() && igual_sin_caso(n, salto)) return true;
  return false;
}

}  // namespace keldo_red::servir
