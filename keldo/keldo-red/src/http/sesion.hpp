// One served connection, as the HTTP/1.1 and HTTP/2 loops share it. Everything here lives on
// the connection's event loop (one thread).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "keldo_red/servidor.hpp"
#include "senal.hpp"
#include "vigilada.hpp"

namespace keldo_red::servir {

struct Sesion {
  std::unique_ptr<vigia::Vigilada> io;
  boost::beast::flat_buffer entrada;  // bytes read and not yet parsed
  std::shared_ptr<const estado::Estado> estado;  // the state the connection was accepted under
  const Atender* atender = nullptr;
  std::shared_ptr<const Conexion> conexion;
  std::shared_ptr<Senal> senal;
  bool terminar = false;  // asked to finish gracefully: no new requests
  // A bound on waiting for the next request alone, for streams whose deadline has no idle limit.
  std::optional<std::chrono::steady_clock::duration> ocio;
  // How the protocol in use finishes gracefully; called on the loop.
  std::function<void()> al_terminar;
};

// The first bytes of an HTTP/2 connection with prior knowledge.
inline constexpr std::string_view kPrefacioH2 = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

boost::asio::awaitable<void> servir_h1(Sesion& s);
boost::asio::awaitable<void> servir_h2(Sesion& s);

}  // namespace keldo_red::servir
