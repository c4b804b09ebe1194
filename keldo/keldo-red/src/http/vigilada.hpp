// The connection deadline. `Vigilada` wraps a connection stream with one deadline: it starts at
// the first time-out and every read or write that moves a byte pushes it to now + the idle
// time-out. An extra limit (the HTTP/1.1 head time-out) can be laid over it for a while. When
// the effective deadline passes, the stream is closed and the pending and later operations
// fail with `vigia::vencida()`.
//
// The timer is not reset per transfer: it wakes at the deadline it was armed for and re-arms
// if the deadline moved meanwhile. Everything runs on the stream's event loop.
#pragma once

#include <chrono>
#include <memory>
#include <type_traits>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agotable.hpp"
#include "flujo.hpp"

namespace keldo_red::vigia {

template <class Handler>
struct Tras;

using escucha::AlTransferir;
using escucha::Buferes;
using escucha::ErrorAsio;
using escucha::Flujo;
namespace asio = boost::asio;

class Vigilada : public Flujo {
 public:
  using Reloj = std::chrono::steady_clock;
  Vigilada(std::unique_ptr<Flujo> io, Reloj::duration primero, Reloj::duration inactividad);
  ~Vigilada() override;

  executor_type get_executor() override { return io_->get_executor(); }
  void leer(asio::mutable_buffer d, AlTransferir listo) override;
  std::size_t leer_ya(asio::mutable_buffer d) override;
  // Reads as `leer` does; from a plain TCP stream, straight from its socket, so that the
  // completion goes through no type-erased handler: for the reads every request makes. A short
  // read there leaves the next read waiting for readiness rather than trying first (`Agotable`).
  template <class Token>
  auto async_leer(asio::mutable_buffer d, Token&& token) {
    return asio::async_initiate<Token, void(ErrorAsio, std::size_t)>(
        [this](auto h, asio::mutable_buffer d) {
          if (!tcp_ || e_->vencio) return leer(d, std::move(h));
          rearmar();
          tcp_->async_read_some(escucha::Agotable(d), Tras<std::decay_t<decltype(h)>>{e_, std::move(h)});
        },
        token, d);
  }
  void escribir(const Buferes& v, AlTransferir listo) override;
  std::size_t escribir_ya(const Buferes& v) override;
  bool envia_archivos() const override { return io_->envia_archivos(); }
  void enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo) override;
  void cerrar_escritura() override { io_->cerrar_escritura(); }
  int descriptor() override { return io_ ? io_->descriptor() : -1; }
  void cancelar() override { io_->cancelar(); }
  void cerrar() override { io_->cerrar(); }

  // Lays a further limit over the deadline until `sin_limite_extra`.
  void limite_extra(Reloj::time_point t) { e_->extra = t; }
  void sin_limite_extra() { e_->extra = Reloj::time_point::max(); }
  bool vencio() const { return e_->vencio; }
  // While the server works on a request (waiting for a handler's answer or for the next piece of
  // its body), the client's silence is no fault: the idle deadline waits, and starts afresh when
  // the wait ends. The extra limit still applies.
  void en_espera(bool si);

  // The wrapped stream, for a connection handed over to another protocol; the deadline stops.
  std::unique_ptr<Flujo> soltar();

 private:
  // What the completions touch; they may run after the wrapper is gone.
  struct Estado {
    Reloj::duration inactividad;
    Reloj::time_point limite;
    Reloj::time_point extra = Reloj::time_point::max();
    Flujo* io = nullptr;  // null once the wrapper is gone or has let the stream go
    bool vencio = false;
    bool en_espera = false;
    Reloj::time_point efectivo() const { return en_espera ? extra : std::min(limite, extra); }
  };
  template <class Handler>
  friend struct Tras;
  static void armar(const std::shared_ptr<Estado>& e, asio::steady_timer& reloj);
  static Reloj::time_point sumar(Reloj::time_point t, Reloj::duration d);
  // The idle time-out starts afresh from now.
  static void empujar(Estado& e) { e.limite = sumar(Reloj::now(), e.inactividad); }
  // What every finished transfer does: a deadline passed fails it, a byte moved pushes it.
  static void al_transferir(Estado& e, ErrorAsio& error, std::size_t n);
  void rearmar();
  AlTransferir envolver(AlTransferir listo);

  std::unique_ptr<Flujo> io_;
  asio::ip::tcp::socket* tcp_ = nullptr;  // the socket of `io_` when it is plain TCP
  std::shared_ptr<Estado> e_;
  std::unique_ptr<asio::steady_timer> reloj_;
};

// The completion of a direct read; the caller's handler keeps its executor, allocator and
// cancellation slot.
template <class Handler>
struct Tras {
  std::shared_ptr<Vigilada::Estado> e;
  Handler h;
  void operator()(ErrorAsio error, std::size_t n) {
    Vigilada::al_transferir(*e, error, n);
    std::move(h)(error, n);
  }
};

}  // namespace keldo_red::vigia

template <template <class, class> class Associator, class Handler, class Default>
struct boost::asio::associator<Associator, keldo_red::vigia::Tras<Handler>, Default> : Associator<Handler, Default> {
  static typename Associator<Handler, Default>::type get(const keldo_red::vigia::Tras<Handler>& t) noexcept {
    return Associator<Handler, Default>::get(t.h);
  }
  static auto get(const keldo_red::vigia::Tras<Handler>& t, const Default& d) noexcept
      -> decltype(Associator<Handler, Default>::get(t.h, d)) {
    return Associator<Handler, Default>::get(t.h, d);
  }
};
