#include "tunel.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/flujo.hpp"
#include "tuneles.hpp"

namespace keldo_red::reenviar::tunel {

namespace asio = boost::asio;
using boost::system::error_code;
using motor::Reloj;

namespace {

auto con_error(error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }

struct Tunel {
  std::unique_ptr<escucha::Flujo> cliente;
  std::shared_ptr<Enlace> destino;
  std::function<void(uint64_t)> al_cerrar;
  Reloj::time_point ultimo = Reloj::now();
  int abiertas = 2;  // directions still copying
  bool cerrado = false;
  uint64_t bytes = 0;  // relayed both ways
  bool fallo = false;
  asio::steady_timer* reloj = nullptr;  // the idle watch, stopped with the tunnel

  ~Tunel() {
    if (al_cerrar) al_cerrar(fallo ? 0 : bytes);
  }

  void cerrar() {
    if (cerrado) return;
    cerrado = true;
    if (reloj) reloj->cancel();
    if (cliente) cliente->cerrar();
    error_code e;
    destino->socket.close(e);
  }
};

// One direction: `primero`, then whatever `leer` gives, into `escribir`.
template <class Leer, class Escribir, class Fin>
asio::awaitable<void> copiar(std::shared_ptr<Tunel> t, base::Bytes primero, Leer& leer, Escribir& escribir,
                             Fin terminar_envio) {
  error_code e;
  if (!primero.empty()) co_await asio::async_write(escribir, asio::buffer(primero), con_error(e));
  if (!e) t->bytes += primero.size();
  std::array<uint8_t, 8192> b;
  while (!e && !t->cerrado) {
    const std::size_t n = co_await leer.async_read_some(asio::buffer(b), con_error(e));
    if (n == 0 || e) break;
    t->ultimo = Reloj::now();
    co_await asio::async_write(escribir, asio::buffer(b.data(), n), con_error(e));
    if (!e) t->bytes += n;
    t->ultimo = Reloj::now();
  }
  if (e && e != asio::error::eof) {
    t->fallo = true;
    t->cerrar();
  } else if (!t->cerrado) {
    terminar_envio();
  }
  if (--t->abiertas == 0) t->cerrar();
}

asio::awaitable<void> vigilar(std::shared_ptr<Tunel> t, Reloj::duration inactividad) {
  asio::steady_timer reloj(co_await asio::this_coro::executor);
  t->reloj = &reloj;
  while (!t->cerrado) {
    reloj.expires_at(t->ultimo + inactividad);
    error_code e;
    co_await reloj.async_wait(con_error(e));
    if (!t->cerrado && Reloj::now() >= t->ultimo + inactividad) t->cerrar();
  }
  t->reloj = nullptr;
}

}  // namespace

void abrir(std::unique_ptr<escucha::Io> cliente, base::Bytes del_cliente, std::shared_ptr<Enlace> destino,
           base::Bytes del_destino, motor::Hebra hebra, std::optional<Reloj::duration> inactividad,
           std::shared_ptr<Tuneles> tuneles, std::function<void(uint64_t)> al_cerrar) {
  std::unique_ptr<escucha::Flujo> flujo(dynamic_cast<escucha::Flujo*>(cliente.get()));
  if (!flujo) {
    if (al_cerrar) al_cerrar(0);
    return;
  }
  cliente.release();
  auto t = std::make_shared<Tunel>();
  t->cliente = std::move(flujo);
  t->destino = std::move(destino);
  t->al_cerrar = std::move(al_cerrar);
  // Registered here, on the client's loop and before anything is posted: a server ending after
  // the hand-over finds the tunnel and waits for it; one that has ended already refuses it, and
  // the client's stream closes right here, while its loop still runs.
  uint64_t id = 0;
  if (tuneles) {
    id = tuneles->impl().alta([t, hebra] { asio::post(hebra, [t] { t->cerrar(); }); });
    if (id == 0) {
      t->fallo = true;
      t->cerrar();
      t->cliente.reset();
      return;
    }
  }
  asio::post(hebra, [t, hebra, inactividad, tuneles, id, del_cliente = std::move(del_cliente),
                     del_destino = std::move(del_destino)]() mutable {
    auto fin = [t, tuneles, id](std::exception_ptr) {
      if (t->abiertas != 0) return;
      // The client's stream goes before the tunnel leaves the registry: a server waiting for its
      // tunnels to end may take down the event loop that stream belongs to right after.
      t->cliente.reset();
      if (tuneles && id) tuneles->impl().baja(id);
    };
    asio::co_spawn(hebra,
                   copiar(t, std::move(del_cliente), *t->cliente, t->destino->socket,
                          [t] {
                            error_code e;
                            t->destino->socket.shutdown(asio::socket_base::shutdown_send, e);
                          }),
                   fin);
    asio::co_spawn(hebra,
                   copiar(t, std::move(del_destino), t->destino->socket, *t->cliente,
                          [t] { t->cliente->cerrar_escritura(); }),
                   fin);
    if (inactividad) asio::co_spawn(hebra, vigilar(t, *inactividad), asio::detached);
  });
}

}  // namespace keldo_red::reenviar::tunel
