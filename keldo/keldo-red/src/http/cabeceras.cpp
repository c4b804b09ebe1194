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

Campo campo_de(std::string_view n) {
  switch (n.size()) {
    case 2:
      return igual_sin_caso(n, "te") ? Campo::Salto : Campo::Otro;
    case 4:
      return igual_sin_caso(n, "date") ? Campo::Fecha : Campo::Otro;
    case 7:
      return igual_sin_caso(n, "upgrade") || igual_sin_caso(n, "trailer") ? Campo::Salto : Campo::Otro;
    case 10:
      if (igual_sin_caso(n, "keep-alive")) return Campo::Vivo;
      return igual_sin_caso(n, "connection") ? Campo::Salto : Campo::Otro;
    case 14:
      return igual_sin_caso(n, "content-length") ? Campo::Largo : Campo::Otro;
    case 16:
      return igual_sin_caso(n, "proxy-connection") ? Campo::Salto : Campo::Otro;
    case 17:
      return igual_sin_caso(n, "transfer-encoding") ? Campo::Transferencia : Campo::Otro;
    default:
      return Campo::Otro;
  }
}

}  // namespace keldo_red::servir
