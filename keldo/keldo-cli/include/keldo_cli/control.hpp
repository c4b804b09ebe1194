// The control socket of a running `keldo serve`: a unix stream socket on which local programs
// send one compact JSON object per line and read one back per line. The server side answers
// through `Control`, which `serve` fills with what the socket needs of the running server
// (`Servido`); the client side is `Cliente`. Objects are written with their members in
// ascending name order and non-ASCII text as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/lote.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_core/mundo.hpp"

namespace keldo::control {

using Ruta = std::filesystem::path;
using Pares = std::vector<std::pair<std::string, std::string>>;

// The largest blob the socket carries. A request line may hold one blob in base64 plus its
// JSON frame; a longer line is refused instead of growing the buffer without end.
inline constexpr std::size_t kBlobMaximo = std::size_t{256} << 20;
inline constexpr std::size_t kLineaMaxima = 4 * ((kBlobMaximo + 2) / 3) + (std::size_t{64} << 10);
// A connection that sends nothing for this long is closed (one that has not yet sent a whole
// line, after 5 s), and one past the cap takes the place of a connection that has not yet sent
// a whole line, or else is answered with an error and closed: silent clients can neither pile
// up descriptors nor keep the operator out.
inline constexpr std::chrono::milliseconds kInactividad = std::chrono::seconds(60);
inline constexpr std::size_t kConexionesMaximas = 64;

inline constexpr const char* kSinAlmacen = "este servidor no tiene almacén de árboles (config: store)";

// One snapshot of the serving state, held for the length of one request.
class Vista {
 public:
  virtual ~Vista() = default;
  virtual const keldo_core::modelo::Config& config() const = 0;  // validated
  virtual uint64_t version() const = 0;
  // Access-log records dropped because a log's queue was full, over every log.
  virtual uint64_t lineas_perdidas() const = 0;
  // A world for one route walk over this state (worlds are not shared between walks).
  virtual std::unique_ptr<keldo_core::marcha::Mundo> mundo() const = 0;
};

// One certificate of the server's set, as the status reply lists it.
struct CertificadoVisto {
  std::string nombre;
  std::optional<int64_t> expira;  // seconds since 1970
  std::string origen;
};

// What the control socket needs of the running server. Called from the socket's thread.
class Servido {
 public:
  virtual ~Servido() = default;
  // The certificate set's listing, in its order; empty without TLS listeners.
  virtual std::vector<CertificadoVisto> certificados() const { return {}; }
  virtual std::shared_ptr<const Vista> vista() const = 0;
  // Bound listener addresses as text: "192.0.2.1:80", "[::1]:80".
  virtual std::vector<std::string> escuchas() const = 0;
  // The new state's version, or every problem; on failure the current state stays.
  virtual base::Resultado<uint64_t, std::vector<std::string>> recargar(const keldo_core::modelo::Config& config) = 0;
};

// The whole configuration: the file, then the sites of `sites.d` beside it; not validated.
// The error is "{path}: {reason}" naming the file that failed.
base::Resultado<keldo_core::modelo::Config, std::string> leer_config(const Ruta& ruta);

// What the route walk decides for a GET of `url` with `cabeceras`, and why: the object with
// "answer", "detail", "encoding", "headers", "status" and "trace". Never fails.
nlohmann::json explicar_con(const keldo_core::modelo::Config& config, const keldo_core::marcha::Mundo& mundo,
                            std::string_view url, const Pares& cabeceras);

// One object per publication of `arbol`, newest first: "created", "entries", "hash", "key",
// "note". Empty for a tree without publications.
nlohmann::json historia_json(const keldo_arbol::almacen::Almacen& almacen, std::string_view arbol);

// Shared by every connection of the socket; immutable once built.
struct Control {
  Ruta ruta_config;
  std::shared_ptr<Servido> servidor;
  std::shared_ptr<keldo_arbol::almacen::Almacen> almacen;  // none without `store`

  // The "status" reply. Never holds "error" or "errors".
  nlohmann::json estado() const;
  // Re-reads `ruta_config` and swaps the serving state: {"ok":true,"version":N} or
  // {"errors":[...]}. Also the SIGHUP reload.
  nlohmann::json recargar() const;
  // The reply to one parsed request; always an object.
  nlohmann::json atender_pedido(const nlohmann::json& pedido) const;
  // The same within one connection of the socket, whose "blob" requests go into `subida` (begun
  // at the first) without a sync of their own; every other request of the connection settles
  // them first, as the connection's end does, so a publication's blobs are made durable together
  // before its manifest is looked at (keldo_arbol::almacen::Lote). A settling that fails is that
  // next request's reply.
  nlohmann::json atender_pedido(const nlohmann::json& pedido,
                                std::optional<keldo_arbol::almacen::Lote>& subida) const;
  // The reply to one request line (its line end already removed): a line that is not JSON
  // gets {"error":"json: …"}.
  nlohmann::json atender_linea(std::string_view linea) const;

 private:
  nlohmann::json arboles() const;
};

// The listening socket and the thread that serves its connections. Dropping it stops every
// connection and removes the socket file if it is still the one bound here.
class Escucha {
 public:
  struct Impl;
  explicit Escucha(std::unique_ptr<Impl> impl);
  ~Escucha();
  Escucha(const Escucha&) = delete;
  Escucha& operator=(const Escucha&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens the socket at `ruta` (its missing folders made 0750, a stale socket there removed,
// any other file there refused, the socket file 0660) and serves it on a thread of its own.
// A request line longer than `linea_maxima` bytes is answered with an error and ends its
// connection; a request holds about twice its line in memory at most. The error is
// "socket de control {path}: {reason}", for "keldo: " to precede.
base::Resultado<std::unique_ptr<Escucha>, std::string> escuchar(const Ruta& ruta,
                                                                std::shared_ptr<const Control> control,
                                                                std::size_t linea_maxima = kLineaMaxima,
                                                                std::chrono::milliseconds inactividad = kInactividad,
                                                                std::size_t conexiones_maximas = kConexionesMaximas);

// One connection to a running server's socket. Requests are strictly sequential; no time limit.
class Cliente {
 public:
  // Failure: "{path}: {reason} (¿está corriendo `keldo serve`?)".
  static base::Resultado<Cliente, std::string> conectar(const Ruta& ruta);
  // Sends one request line and reads one reply line as JSON. An "error" reply is a value like
  // any other. Failures: the system's reason, "el servidor cerró", or the JSON reader's message.
  base::Resultado<nlohmann::json, std::string> pedir(const nlohmann::json& pedido);

 private:
  explicit Cliente(base::Descriptor fd) : fd_(std::move(fd)) {}
  base::Descriptor fd_;
  std::string leido_;  // bytes read past the last reply line
};

}  // namespace keldo::control
