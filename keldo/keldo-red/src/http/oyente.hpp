// One TCP listener's accept loops and its connections. Every event loop accepts on the listener
// (a copy of its socket each), admits a connection against bans and per-address counts, takes a
// snapshot of the serving state for it, and runs it as a coroutine on itself (or, when it holds
// well more than another loop, on that one), where it stays:
// handshake through the listener's acceptor (bounded by the head time-out), the connection
// deadline, then HTTP/1.1 or HTTP/2 by what the client sends first. On stop the loops close
// their sockets; then the connections are asked to finish and waited for, for at most
// `limits.drain_timeout` seconds of the snapshot current at that moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "keldo_red/servidor.hpp"

namespace keldo_red::escucha {

// What the server shares with its listener tasks.
class Comparte {
 public:
  // Each event loop runs on one thread of its own.
  explicit Comparte(std::vector<boost::asio::io_context*> bucles)
      : bucles_(std::move(bucles)), vivas_(new std::atomic<uint32_t>[bucles_.size()]()) {}

  // A mutex rather than std::atomic<std::shared_ptr>: libstdc++ 12 releases that one's inner
  // lock with relaxed order after a load, so a reader could pair one state's pointer with
  // another's count. It is taken once per accepted connection and per reload.
  std::shared_ptr<const estado::Estado> estado() const {
    std::lock_guard l(m_);
    return estado_;
  }
  void cambiar(std::shared_ptr<const estado::Estado> nuevo) {
    std::lock_guard l(m_);
    estado_.swap(nuevo);
  }  // the replaced state is let go outside the lock

  // Every listener accepts on each of them.
  const std::vector<boost::asio::io_context*>& bucles() const { return bucles_; }

  // Connections each loop holds, by its place in `bucles()`. A connection stays on the loop it
  // starts on, and a client that opens its connections at once lets whichever loop wakes first
  // accept most of them. Where each loop is held to a processor of its own, that loop's
  // requests would then wait behind more peers for the rest of their lives; so there (`repartir`)
  // a loop holding more than a few over the least-held one hands what it accepts to that one
  // (`destino`). Pausing its accepts instead left it idle while its peers were waiting on their
  // clients, and the connections waiting on a busy loop. On the whole machine the scheduler
  // moves a busy loop to an idle processor, and spreading only woke every loop for a few
  // connections each: HTTP/1.1 answered fewer requests than with connections left where they
  // were accepted, its p99 two to five times as long.
  // A connection keeps its loop's count alive: it may end after the server has let go of this.
  std::shared_ptr<std::atomic<uint32_t>> vivas(std::size_t bucle) const {
    return std::shared_ptr<std::atomic<uint32_t>>(vivas_, &vivas_[bucle]);
  }
  // The loop a connection accepted by `bucle` starts on.
  std::size_t destino(std::size_t bucle) const;
  bool repartir = true;  // set before the listeners start

  std::atomic<bool> parar{false};
  Atender atender;
  bool solo_h1 = false;  // plain connections never switch to HTTP/2 by its preface

 private:
  mutable std::mutex m_;
  std::shared_ptr<const estado::Estado> estado_;
  std::vector<boost::asio::io_context*> bucles_;
  std::shared_ptr<std::atomic<uint32_t>[]> vivas_;
};

// Starts the tasks on every loop; the future is ready once the listener has stopped and drained.
// `parar_oyente` (any thread) makes it stop.
struct Oyente {
  std::future<void> fin;
  std::function<void()> parar_oyente;
};
Oyente atender_escucha(boost::asio::ip::tcp::acceptor socket, std::shared_ptr<Comparte> comparte,
                       std::shared_ptr<Aceptador> aceptador, bool http3);

// A unix stream listener: served as a plain TCP one, with every peer 127.0.0.1 and neither bans
// nor per-address counts (the peers are local processes, most often a proxy in front).
Oyente atender_unix(boost::asio::local::stream_protocol::acceptor socket, std::shared_ptr<Comparte> comparte);

// An egress listener (the outbound proxy): bans and `max_conns_per_ip` as on serving listeners,
// no TLS, HTTP/1.1 only, a request
// head bounded by `header_timeout` and a wait for the next request by `idle_timeout`; each
// request goes to `salida::atender` with the state current at its start. A stop closes the
// listener only: its connections and tunnels end when their peers end them.
Oyente atender_salida(boost::asio::ip::tcp::acceptor socket, std::shared_ptr<Comparte> comparte);

}  // namespace keldo_red::escucha
