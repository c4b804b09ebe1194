// One TCP listener's accept loop and its connections. The loop admits a connection against
// bans and per-address counts, takes a snapshot of the serving state for it, and runs it as a
// coroutine on a strand of its own: handshake through the listener's acceptor (bounded by the
// head time-out), the connection deadline, then HTTP/1.1 or HTTP/2 by what the client sends
// first. On stop the loop closes its socket, asks its connections to finish, and waits for
// them for at most `limits.drain_timeout` seconds of the snapshot current at that moment.
#pragma once

#include <atomic>
#include <future>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "keldo_red/servidor.hpp"

namespace keldo_red::escucha {

// What the server shares with its listener tasks.
struct Comparte {
  std::atomic<std::shared_ptr<const estado::Estado>> estado;
  std::atomic<bool> parar{false};
  Atender atender;
};

// Starts the task on the strand `socket` was made on; the future is ready once the listener has stopped and drained.
// `parar_oyente` (any thread) makes it stop.
struct Oyente {
  std::future<void> fin;
  std::function<void()> parar_oyente;
};
Oyente atender_escucha(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor socket,
                       std::shared_ptr<Comparte> comparte, std::shared_ptr<Aceptador> aceptador, bool http3);

}  // namespace keldo_red::escucha
