#include "keldo_funcion/sentido_verbo.hpp"

#include "lokia_verbo_daemon/cliente.hpp"

namespace keldo_funcion {

std::shared_ptr<SentidoVerbo> SentidoVerbo::nuevo(std::string socket, std::chrono::milliseconds plazo) {
  return std::make_shared<SentidoVerbo>(std::move(socket), plazo);
}

base::Resultado<lokia_verbo_core::EmbeddingVector, std::string> SentidoVerbo::embeber(std::string_view texto) {
  namespace c = lokia_verbo_daemon::client;
  const auto limite = c::Reloj::now() + plazo_;
  auto cliente = c::DaemonClient::connect(socket_, limite);
  if (!cliente) return base::fallo(lokia_verbo_core::mostrar(cliente.error()));
  auto vector = cliente->embed(texto, limite);
  if (!vector) return base::fallo(lokia_verbo_core::mostrar(vector.error()));
  return std::move(*vector);
}

}  // namespace keldo_funcion
