// The crawler's HTTP client: one libcurl handle kept for the whole crawl (so connections are
// kept alive), redirects followed by libcurl within http and https only, the body capped while
// it arrives. The proxy named by the environment is used only when asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/resultado.hpp"

namespace pelmo_absorber {

struct Respuesta {
  long estado = 0;
  std::string url_final;
  std::string tipo;
  std::string cuerpo;
};

// Why a GET gave no body: an HTTP status of 400 or above, a body over the cap, or the
// client's own error text.
struct ErrorPedido {
  enum class Tipo { Estado, Grande, Transporte } tipo;
  long estado = 0;
  std::string texto;
};

class Cliente {
 public:
  struct Ajustes {
    std::string agente;
    bool proxy_del_entorno = false;
    std::chrono::milliseconds limite{30000};
    std::uint64_t max_cuerpo = 0;
  };
  static base::Resultado<std::unique_ptr<Cliente>, std::string> nuevo(const Ajustes& ajustes);
  ~Cliente();

  base::Resultado<Respuesta, ErrorPedido> get(const std::string& url);

 private:
  Cliente() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmo_absorber
