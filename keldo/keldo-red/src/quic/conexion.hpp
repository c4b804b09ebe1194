// One QUIC connection of an HTTP/3 endpoint and its HTTP/3 session, driven on the endpoint's
// event loop. The endpoint feeds it the datagrams routed to it; a coroutine of its own sends
// what the connection wants to send, runs its timers and moves on response bodies when their
// handlers or sources wake it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/oyente.hpp"
#include "keldo_red/topes.hpp"
#include "lotes.hpp"
#include "quic.hpp"

struct ngtcp2_pkt_hd;
struct ngtcp2_cid;

namespace keldo_red::quic_hola {
class Huellas;
}

namespace keldo_red::quic {

// What a connection asks of its endpoint.
class Conexion;

class Extremo {
 public:
  virtual ~Extremo() = default;
  // Packets of `segmento` bytes each (the last one possibly shorter), all for `a`.
  virtual void enviar(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento) = 0;
  virtual void registrar(std::span<const uint8_t> cid, Conexion* conexion) = 0;
  virtual void retirar(std::span<const uint8_t> cid) = 0;
  // The 16-byte stateless reset token of one of our connection IDs.
  virtual void ficha_reinicio(std::span<const uint8_t> cid, uint8_t ficha[16]) = 0;
  // The connection finished its handshake: it is no longer half-open.
  virtual void saludada(Conexion* conexion) = 0;
  // The connection has ended; the endpoint drops it.
  virtual void terminada(Conexion* conexion) = 0;
};

struct Nueva {
  std::shared_ptr<Extremo> extremo;  // held: a connection may finish after its endpoint's task
  Dir local, remoto;
  servir::DireccionSocket local_d, remoto_d;  // canonical forms, for the request handler
  const ngtcp2_pkt_hd* cabecera;             // the client's first Initial
  const ngtcp2_cid* original = nullptr;      // after a Retry: the DCID of the Initial that got it
  topes::Conexion cupo;
  std::shared_ptr<const estado::Estado> estado;
  std::shared_ptr<escucha::Comparte> comparte;
  std::shared_ptr<const escucha::ConfigQuic> tls;
  std::shared_ptr<quic_hola::Huellas> huellas;
  Transporte transporte;
  boost::asio::any_io_executor hebra;
};

class Conexion {
 public:
  // None when the library refuses to make the connection.
  static std::shared_ptr<Conexion> crear(Nueva n);
  virtual ~Conexion() = default;
  // One datagram routed to this connection, from `de` (a peer may move to another address).
  // The caller calls `tras_lectura` before its turn on the loop ends.
  virtual void recibir(std::span<const uint8_t> datagrama, const Dir& de) = 0;
  // After a read's datagrams were fed in: answers the requests they completed and writes what
  // they call for at once, before the loop turns to its other work.
  virtual void tras_lectura() = 0;
  // Closes at once with application code 0 and "keldo: apagando".
  virtual void cerrar_por_apagado() = 0;
  // Runs the connection until it ends.
  virtual boost::asio::awaitable<void> correr() = 0;
};

}  // namespace keldo_red::quic
