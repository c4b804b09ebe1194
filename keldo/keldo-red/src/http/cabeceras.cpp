#include "cabeceras.hpp"

#include <chrono>
#include <ctime>

namespace keldo_red::servir {

const std::string& fecha_http() {
  thread_local std::string texto;
  thread_local std::time_t segundo = -1;
  const std::time_t ahora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (ahora != segundo) {
    segundo = ahora;
    std::tm t{};
    gmtime_r(&ahora, &t);
    char b[64];
    const auto n = std::strftime(b, sizeof b, "%a, %d %b %Y %H:%M:%S GMT", &t);  // the C locale's names
    texto.assign(b, n);
  }
  return texto;
}

bool de_salto(std::string_view n) {
  return n == "connection" || n == "keep-alive" || n == "proxy-connection" || n == "transfer-encoding" ||
         n == "upgrade" || n == "te" || n == "trailer";
}


}  // namespace keldo_red::servir
