// The HTTP client of the provider clients: libcurl's multi interface on a thread of its own,
// one per client, so connections (and TLS sessions) are reused across calls and any number of
// calls run at once. A call is one POST with no retry and no redirect, TLS verified, under one
// overall limit (connecting, sending, the head and the whole body). Its result is an Asio
// awaitable that completes on the caller's executor; cancelling it (through its cancellation
// slot) ends the transfer. Nothing is logged: the keys in the headers never leave the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/resultado.hpp"
#include "fabel_llm_core/chat.hpp"
#include "fabel_llm_core/respuesta_http.hpp"

namespace fabel_llm_http {

struct Opciones {
  std::uint64_t segundos = 60;                // overall limit of a call without its own
  std::size_t tope_cuerpo = 64 * 1024 * 1024;  // a longer body fails as unreadable
  std::string ca;                             // trusted authorities file; empty: the system's
};

struct Pedido {
  std::string url;
  std::vector<std::string> cabeceras;  // "name: value"
  std::string cuerpo;
  std::optional<std::uint64_t> segundos;  // replaces the client's limit for this call
  std::string etiqueta;                   // what a failure before the head names: "POST {etiqueta}: …"
  bool lleva_clave = false;               // then plain HTTP goes only to this machine
};

struct Respuesta {
  unsigned estado = 0;
  std::string cuerpo;
};

// Failures before the head: `Network` "POST {etiqueta}: {}"; while reading the body:
// `Network` "leer body: {}".
using Salida = base::Resultado<Respuesta, fabel_llm_core::ChatError>;

class Cliente {
 public:
  // Fails (with the library's description) when libcurl or the thread cannot be set up.
  static base::Resultado<std::shared_ptr<Cliente>, std::string> crear(Opciones opciones = {});
  ~Cliente();
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  boost::asio::awaitable<Salida> post(Pedido pedido) const;

  struct Motor;

 private:
  explicit Cliente(std::shared_ptr<Motor> motor);
  std::shared_ptr<Motor> motor_;
};

// The whole exchange of one provider client: header values with a control byte fail at once
// (`Backend` "api key con bytes inválidos", nothing sent), then the POST, then the decision by
// status code (fabel_llm_core::decidir).
boost::asio::awaitable<fabel_llm_core::ChatResult> intercambiar(const Cliente& http, Pedido pedido,
                                                                const fabel_llm_core::LeerRespuesta& leer,
                                                                const fabel_llm_core::LeerDetalle& detalle);

// Whether a secret may be sent to `url`: over HTTPS anywhere, over plain HTTP only to this
// machine (localhost, 127.0.0.0/8, ::1).
bool destino_para_secretos(std::string_view url);

}  // namespace fabel_llm_http
