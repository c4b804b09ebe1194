// The crawler's HTTP client: one libcurl handle kept for the whole crawl (so connections are
// kept alive), redirects followed one hop at a time within http and https only and only where
// the caller allows, the body capped while it arrives. The proxy named by the environment is
// used only when asked.
//
// Internal addresses (loopback, private, link-local and the other ranges keldo keeps from its
// own outbound connections) are reached only when the first connection of the client, made to
// the start address's host, went to one: a copy of a public site never makes the copier ask
// its own network. Through a proxy the proxy connects, so no address is checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"

namespace pelmo_absorber {

struct Respuesta {
  long estado = 0;
  std::string url_final;
  std::vector<std::string> saltos;  // every address that redirected, in order
  std::string tipo;
  std::string cuerpo;
};

// Why a GET gave no body: an HTTP status of 400 or above, a body over the cap, a redirect the
// caller does not follow (`texto` is its target), a connection refused to an internal address
// (`texto` is the address), or the client's own error text.
struct ErrorPedido {
  enum class Tipo { Estado, Grande, Fuera, Interna, Transporte } tipo;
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
    // Whether internal addresses may be reached; none: the first connection decides.
    std::optional<bool> internas;
  };
  static base::Resultado<std::unique_ptr<Cliente>, std::string> nuevo(const Ajustes& ajustes);
  ~Cliente();

  // Follows at most 8 redirects, each only when `seguir` holds for its absolute target; the
  // time limit covers them all.
  base::Resultado<Respuesta, ErrorPedido> get(const std::string& url,
                                              const std::function<bool(const std::string&)>& seguir);

 private:
  Cliente() = default;
  // One request, no redirect followed: its status, the body kept in the handle.
  base::Resultado<long, ErrorPedido> uno(const std::string& url);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelmo_absorber
