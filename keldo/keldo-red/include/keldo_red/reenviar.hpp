// The reverse proxy: header treatment shared by every forwarding path (hop-by-hop filter,
// cookie joining, forwarding fields, the trusted-peer test, header rules, plain-text
// refusals), the upstream distributor with its pool of idle HTTP/1.1 connections, and the
// exchange itself.
//
// The exchange speaks HTTP/1.1 in clear to the upstream, over TCP or a Unix-domain socket,
// and frames what it sends itself: a Content-Length only when it is the length being sent,
// chunks otherwise. An upstream answer whose framing two parsers could read differently, or
// whose head is over `max_header_bytes`, is a 502 and its connection is never reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldo_core/modelo.hpp"
#include "keldo_core/red.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::reenviar {

// A value sets its header (replacing every earlier value), none removes it. Names that are
// not header names and values holding control bytes other than tab are skipped.
void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::optional<std::string>>> reglas);
void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::string>> reglas);

// "{status} {texto}\n" as text/plain; charset=utf-8.
servir::Respuesta respuesta(uint16_t estado, std::string_view texto);

// Removes the nine hop-by-hop fields and every field a Connection value names. With
// `mantener_mejora`, Connection and Upgrade stay (a protocol upgrade passes through).
// The "Proxy" request field never goes on either: a CGI-style upstream would read it as
// HTTP_PROXY, its outbound proxy setting.
void quitar_de_salto(servir::Cabeceras& cabeceras, bool mantener_mejora);

// Several Cookie fields (HTTP/2 and HTTP/3 send one per cookie) become one, joined by "; ".
void juntar_cookies(servir::Cabeceras& cabeceras);

// The forwarding facts of one request.
struct Sello {
  keldo_core::red::Ip par;  // the peer's address
  bool tls = false;
  bool confiable = false;  // the peer is one of `trusted_proxies`
  std::string host;
};

// X-Forwarded-For/-Proto/-Host set from `sello`; a trusted peer's existing values are kept
// (its X-Forwarded-For extended); Forwarded from an untrusted peer is removed.
void sellar(servir::Cabeceras& cabeceras, const Sello& sello);

// One of `redes` contains `ip` (an IPv4-mapped address matches as IPv4).
bool es_confiable(const keldo_core::red::Ip& ip, std::span<const keldo_core::red::Red> redes);

// An upstream connection, idle or in use; its insides live in the library.
class Enlace;
struct CerrarEnlace {
  void operator()(Enlace* e) const noexcept;
};
using EnlacePtr = std::unique_ptr<Enlace, CerrarEnlace>;

// Idle upstream connections by destination text, newest taken first, kept apart per event loop:
// a connection is taken only on the loop it was opened on (off the loops, the shared runtime's),
// at most 64 per destination on each. Safe to use from any thread.
class Pool {
 public:
  Pool();
  ~Pool();
  // An idle connection still open, or none; closed ones met on the way are dropped. Closed
  // means the upstream's end was seen while the loop polled; with `sondear`, also one that came
  // since (a system call per connection taken), for a request that cannot be sent twice.
  EnlacePtr tomar(std::string_view destino, bool sondear = false);
  // Keeps `enlace` for later requests, or closes it when 64 are already kept.
  void devolver(std::string destino, EnlacePtr enlace);
  // Closes every idle connection (the server stops).
  void cerrar();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every destination of a list once, starting at `inicio` and wrapping around.
struct Orden {
  std::span<const std::string> destinos;
  std::size_t inicio = 0;
  std::size_t size() const { return destinos.size(); }
  bool empty() const { return destinos.empty(); }
  std::string_view operator[](std::size_t k) const { return destinos[(inicio + k) % destinos.size()]; }
};

// The upstream distributor of one serving state: its pool, a round-robin cursor and the
// requests in flight per destination. A handle: copies share everything.
class Repartidor {
 public:
  Repartidor();
  // Every destination once, rotated to start where `reparto` says; a view of `destinos`.
  Orden orden(std::span<const std::string> destinos, keldo_core::modelo::Reparto reparto) const;
  // Counts a request in flight, and says so, once an order by least connections has been asked
  // for: only that reads the counts, and counting is a lock every loop takes. A `sale` matches
  // each counted `entra`.
  bool entra(std::string_view destino) const;
  void sale(std::string_view destino) const;
  uint64_t en_vuelo(std::string_view destino) const;
  const std::shared_ptr<Pool>& pool() const;
  // The same distributor, through a handle whose copies count on this thread alone
  // (`base::copia_de_hilo`): one per exchange costs no write to a line other loops write.
  Repartidor de_este_hilo() const;

 private:
  struct Impl;
  explicit Repartidor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Upgraded exchanges still copying bytes, so that a stopping server can end them.
class Tuneles {
 public:
  Tuneles();
  ~Tuneles();
  // Waits until none is left or `hasta` passes, then closes those left.
  void cerrar(std::chrono::steady_clock::time_point hasta);
  // For good: closes every tunnel, refuses those opened from now on, and waits until each has
  // let go of its client's stream (closed, they end at once), so that the event loops those
  // streams belong to can go.
  void terminar();
  std::size_t vivos();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// What one exchange needs besides the request.
struct Encargo {
  std::vector<std::string> destinos;
  keldo_core::modelo::Reparto reparto = keldo_core::modelo::Reparto::First;
  std::string camino;    // the decision's path, decoded
  std::string consulta;  // without "?"
  std::vector<std::pair<std::string, std::optional<std::string>>> reglas;  // request-phase header rules
  Sello sello;
  uint64_t tope_cuerpo = 0;     // max_body_bytes
  uint64_t inactividad = 0;     // idle_timeout, seconds
  uint64_t bytes_cabeza = 65536;  // max_header_bytes
  Repartidor repartidor;
  std::shared_ptr<Tuneles> tuneles;
};

// The answer, its `destino` naming the upstream that gave it (none when none was reached).
using Hecho = std::function<void(servir::Respuesta&&)>;

// Runs the exchange, on the calling thread's event loop when it runs one; `hecho` is called once,
// from any thread (on that loop, when the exchange ran there). Never fails: every failure is
// a plain-text answer. The upstream gets the walked host (`sello.host`) as Host. Only a
// WebSocket upgrade tunnels; any other Upgrade is dropped, and a 101 the request did not ask
// for is a 502. A request the upstream may have acted on (written, and not GET, HEAD or
// OPTIONS) is never sent a second time.
void reenviar(servir::Solicitud&& solicitud, Encargo&& encargo, Hecho&& hecho);

}  // namespace keldo_red::reenviar
