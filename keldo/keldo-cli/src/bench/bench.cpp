/*
 * Measures an HTTP server by keeping a set of connections busy until a deadline, then reports
 * rate, latency and status counts. `medir` checks the command, builds one shared job and spreads
 * the connection tasks over event loops, each run by one thread. A task opens its connection,
 * sends one request at a time over HTTP/1.1 or HTTP/2 and keeps its own tally, so no tally is
 * written by two threads. Once the threads are joined, the tallies are added and the samples
 * sorted, an order the percentiles in `informe` depend on.
 */
#include "keldo_cli/bench.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/paralelo.hpp"
#include "lokia_localize/localize.hpp"

namespace keldo::bench {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Reloj = std::chrono::steady_clock;
using boost::system::error_code;

// The job every connection shares, read-only.
struct Encargo {
  // Goes into the Host field or the HTTP/2 authority and, when it is a name, into the TLS server
  // name. The socket connects to `destino` whatever this says.
  std::string host;
  std::string path;
  tcp::endpoint destino;
  bool tls = false;
  bool h2 = false;
  std::string pedido_h1;  // the HTTP/1.1 request, the same bytes every time
};

// Tells whether `host` can be sent as a TLS server name: at most 253 bytes, with labels of 1 to 63
// letters, digits, hyphens or underscores. "a..b" fails at the second dot, where the label length
// is back to 0, while one trailing dot, as in "a.", passes.
bool nombre_dns(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t etiqueta = 0;
  for (char c : host) {
    if (c == '.') {
      if (etiqueta == 0) return false;
      etiqueta = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      if (++etiqueta > 63) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The certificate check of a measuring client: any chain, name or date is accepted; the
// handshake's own signatures are still verified by the TLS library.
int sin_verificar(int, X509_STORE_CTX*) { return 1; }

std::shared_ptr<asio::ssl::context> configuracion_tls(bool h2) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx->native_handle(), SSL_VERIFY_PEER, sin_verificar);
  // ALPN lists are written as a length byte followed by the name, with no terminator. One protocol
  // is offered, so the server is not left to choose between the two.
  static constexpr unsigned char kH2[] = {2, 'h', '2'};
  static constexpr unsigned char kH1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (h2) SSL_CTX_set_alpn_protos(ctx->native_handle(), kH2, sizeof kH2);
  else SSL_CTX_set_alpn_protos(ctx->native_handle(), kH1, sizeof kH1);
  return ctx;
}

// One HTTP/2 client session driven by hand over a stream: one request at a time, so reading
// and writing take turns and need no task of their own.
class SesionH2 {
 public:
  SesionH2() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, &SesionH2::al_campo);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &SesionH2::a_datos);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &SesionH2::al_cerrar);
    // The session keeps this object's address and hands it to the callbacks, so the object must
    // stay where it was built; the deleted copies enforce that.
    nghttp2_session_client_new(&sesion_, cb, this);
    // The new session holds its own copy of the callbacks, so the table can go.
    nghttp2_session_callbacks_del(cb);
    // A client must open with its SETTINGS frame. It is only queued here and leaves with the first
    // request.
    nghttp2_submit_settings(sesion_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~SesionH2() { nghttp2_session_del(sesion_); }
  SesionH2(const SesionH2&) = delete;
  SesionH2& operator=(const SesionH2&) = delete;

  // Sends one request and runs the session until its stream closes. It alternates between writing
  // what the session has queued and feeding it what arrives, while the callbacks fill the fields
  // below. False means the connection should be dropped; `estado` and `bytes` are then left
  // untouched.
  template <class Flujo>
  asio::awaitable<bool> pedir(Flujo& flujo, const Encargo& e, std::uint16_t& estado, std::uint64_t& bytes) {
    // The authority alone names the host: a host field too is refused by some servers.
    auto campo = [](std::string_view n, std::string_view v) {
      // nghttp2 takes non-const pointers but, without the no-copy flags, copies names and values
      // when the request is submitted, so nothing is written through them.
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    const nghttp2_nv campos[] = {campo(":method", "GET"), campo(":scheme", "https"), campo(":authority", e.host),
                                 campo(":path", e.path), campo("user-agent", "keldo-bench")};
    // With no body source the headers also end the request. The result is the new stream's id, or
    // a negative error.
    flujo_ = nghttp2_submit_request(sesion_, nullptr, campos, std::size(campos), nullptr, nullptr);
    if (flujo_ < 0) co_return false;
    // The session is reused for many requests, so the state left by the previous one is cleared
    // before any frame is read.
    cerrado_ = false;
    codigo_error_ = 0;
    estado_ = 0;
    bytes_ = 0;
    error_code ec;
    while (!cerrado_) {
      if (!co_await enviar(flujo)) co_return false;
      // A session that expects no more input cannot complete the stream, so reading on would be
      // useless.
      if (!nghttp2_session_want_read(sesion_)) co_return false;
      // Only plain TCP waits on the socket. Under TLS the data may already have been taken off the
      // socket and buffered, and such a wait could then last forever.
      if constexpr (std::is_same_v<Flujo, tcp::socket>) {
        co_await flujo.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
      }
      const std::size_t n = co_await flujo.async_read_some(asio::buffer(entrada_), asio::redirect_error(asio::use_awaitable, ec));
      // The callbacks run inside this call, so `cerrado_` may be true when it returns.
      if (ec || nghttp2_session_mem_recv(sesion_, entrada_.data(), n) < 0) co_return false;
    }
    if (!co_await enviar(flujo)) co_return false;  // window updates and acknowledgements
    estado = estado_;
    bytes = bytes_;
    // A stream that was reset, or that closed without a final status, counts as a failure.
    co_return codigo_error_ == NGHTTP2_NO_ERROR && estado_ != 0;
  }

 private:
  template <class Flujo>
  asio::awaitable<bool> enviar(Flujo& flujo) {
    // Gathers all pending frames into one buffer so that they go out in a single write. The copy
    // is needed because each piece is valid only until the next mem_send call.
    salida_.clear();
    for (;;) {
      const std::uint8_t* datos = nullptr;
      const ssize_t n = nghttp2_session_mem_send(sesion_, &datos);
      if (n < 0) co_return false;
      if (n == 0) break;
      salida_.append(reinterpret_cast<const char*>(datos), static_cast<std::size_t>(n));
    }
    if (salida_.empty()) co_return true;
    error_code ec;
    co_await asio::async_write(flujo, asio::buffer(salida_), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  static int al_campo(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* nombre, std::size_t largo,
                      const std::uint8_t* valor, std::size_t largo_valor, std::uint8_t, void* yo) {
    auto& s = *static_cast<SesionH2*>(yo);
    if (f->hd.type != NGHTTP2_HEADERS || f->hd.stream_id != s.flujo_) return 0;
    if (std::string_view(reinterpret_cast<const char*>(nombre), largo) != ":status" || largo_valor != 3) return 0;
    // The digits 4, 0, 4 give 400 + 0 + 4 = 404. A 103 is below 200 and leaves the status at 0
    // until the final answer comes.
    const int codigo = (valor[0] - '0') * 100 + (valor[1] - '0') * 10 + (valor[2] - '0');
    if (codigo >= 200 && codigo <= 999) s.estado_ = static_cast<std::uint16_t>(codigo);  // interim answers pass
    return 0;
  }
  static int a_datos(nghttp2_session*, std::uint8_t, std::int32_t flujo, const std::uint8_t*, std::size_t largo,
                     void* yo) {
    auto& s = *static_cast<SesionH2*>(yo);
    // The stream id is compared so that only the current request's body is counted.
    if (flujo == s.flujo_) s.bytes_ += largo;
    return 0;
  }
  static int al_cerrar(nghttp2_session*, std::int32_t flujo, std::uint32_t codigo, void* yo) {
    auto& s = *static_cast<SesionH2*>(yo);
    if (flujo == s.flujo_) {
      s.cerrado_ = true;
      s.codigo_error_ = codigo;
    }
    return 0;
  }

  nghttp2_session* sesion_ = nullptr;
  std::int32_t flujo_ = -1;
  bool cerrado_ = false;
  std::uint32_t codigo_error_ = 0;
  std::uint16_t estado_ = 0;
  std::uint64_t bytes_ = 0;
  std::array<std::uint8_t, 16384> entrada_{};
  std::string salida_;
};

// Reads a response counting its body and keeping its status only: no field or body is
// stored, so the request loop allocates nothing per response.
class Contador : public http::basic_parser<false> {
 public:
  // The body has no limit because it is counted and not kept; headers may take up to 1 MiB.
  Contador() { body_limit(boost::none); header_limit(1 << 20); }
  std::uint16_t estado = 0;
  std::uint64_t bytes = 0;

 private:
  void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int, error_code&) override {}
  void on_response_impl(int codigo, boost::beast::string_view, int, error_code&) override {
    estado = static_cast<std::uint16_t>(codigo);
  }
  void on_field_impl(http::field, boost::beast::string_view, boost::beast::string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view cuerpo, error_code&) override {
    bytes += cuerpo.size();
    // The return value tells the parser how much was consumed, so the full size must be given for
    // it to move on.
    return cuerpo.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  // Chunked bodies arrive here instead, and only their data is counted, without the chunk framing.
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view cuerpo, error_code&) override {
    bytes += cuerpo.size();
    return cuerpo.size();
  }
  void on_finish_impl(error_code&) override {}
};

template <class Flujo>
asio::awaitable<bool> pedir_h1(Flujo& flujo, boost::beast::flat_buffer& bufer, const Encargo& e, std::uint16_t& estado,
                               std::uint64_t& bytes) {
  error_code ec;
  co_await asio::async_write(flujo, asio::buffer(e.pedido_h1), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  // On plain TCP, wait until the answer is there: reading at once would only meet an empty
  // socket and cost a system call per request.
  if constexpr (std::is_same_v<Flujo, tcp::socket>) {
    co_await flujo.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
  }
  // A Beast parser handles a single message, so each response needs a new one.
  Contador lector;
  co_await http::async_read(flujo, bufer, lector, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  estado = lector.estado;
  bytes = lector.bytes;
  co_return true;
}

// One open connection: its stream and, over HTTP/2, its session.
struct Conexion {
  explicit Conexion(asio::any_io_executor ex) : enchufe(ex) {}
  tcp::socket enchufe;
  // Holds a reference to `enchufe`, so it is declared after it and destroyed before it.
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::unique_ptr<SesionH2> h2;
  // Kept between requests because a read may take in bytes beyond the end of one response.
  boost::beast::flat_buffer bufer;

  template <class Flujo>
  asio::awaitable<bool> pedir(Flujo& flujo, const Encargo& e, std::uint16_t& estado, std::uint64_t& bytes) {
    // The presence of a session, and not a flag, selects the protocol.
    if (h2) co_return co_await h2->pedir(flujo, e, estado, bytes);
    co_return co_await pedir_h1(flujo, bufer, e, estado, bytes);
  }
  asio::awaitable<bool> pedir(const Encargo& e, std::uint16_t& estado, std::uint64_t& bytes) {
    if (tls) co_return co_await pedir(*tls, e, estado, bytes);
    co_return co_await pedir(enchufe, e, estado, bytes);
  }
};

// Connects, performs the TLS handshake if a context is given, and creates the HTTP/2 session if
// asked. Any failure gives a null pointer, which the caller counts as one error.
asio::awaitable<std::unique_ptr<Conexion>> abrir(const Encargo& e, asio::ssl::context* tls) {
  auto c = std::make_unique<Conexion>(co_await asio::this_coro::executor);
  error_code ec;
  co_await c->enchufe.async_connect(e.destino, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  // Sends small requests at once; otherwise Nagle's algorithm could hold them back and distort the
  // latency. A failure to set it is ignored.
  c->enchufe.set_option(tcp::no_delay(true), ec);
  if (tls) {
    c->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(c->enchufe, *tls);
    error_code es_ip;
    asio::ip::make_address(e.host, es_ip);
    // An error means the host is not an IP address. Only names are sent as the TLS server name,
    // since the extension does not allow literal addresses.
    if (es_ip) {
      if (!nombre_dns(e.host) || !SSL_set_tlsext_host_name(c->tls->native_handle(), e.host.c_str())) co_return nullptr;
    }
    co_await c->tls->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return nullptr;
  }
  if (e.h2) c->h2 = std::make_unique<SesionH2>();
  co_return c;
}

// Closes the connection under way once the grace after the deadline has passed; shared with
// its timer's handler, which may run after the connection task has ended.
struct Guardia {
  tcp::socket* abierto = nullptr;
  bool vencida = false;
};

// Runs one connection until `fin`, reopening it after a failure. The deadline is checked between
// requests, so a request begun just before it may still finish and be counted. The task and its
// timer use the same single-threaded loop, so `Guardia` needs no lock.
asio::awaitable<Resultado> conexion(Reloj::time_point fin, std::shared_ptr<const Encargo> e,
                                    std::shared_ptr<asio::ssl::context> tls) {
  auto ex = co_await asio::this_coro::executor;
  Resultado r;
  auto guardia = std::make_shared<Guardia>();
  asio::steady_timer reloj_guardia(ex, fin + kGracia);
  reloj_guardia.async_wait([guardia](error_code ec) {
    // The timer was cancelled because the task ended in time.
    if (ec) return;
    guardia->vencida = true;
    // Closing the socket makes the pending read or write return an error, which ends the request
    // that was waiting.
    if (guardia->abierto) guardia->abierto->close(ec);
  });
  std::unique_ptr<Conexion> c;
  while (Reloj::now() < fin && !guardia->vencida) {
    if (!c) {
      c = co_await abrir(*e, tls.get());
      if (!c) {
        ++r.errores;
        // A short pause keeps a refused connection from turning into a busy loop: at most about
        // 100 attempts per second.
        asio::steady_timer pausa(ex, std::chrono::milliseconds(10));
        error_code ec;
        co_await pausa.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      guardia->abierto = &c->enchufe;
    }
    // The clock starts once the connection is open, so samples leave out the time spent on
    // connecting and the handshake.
    const auto t0 = Reloj::now();
    std::uint16_t estado = 0;
    std::uint64_t bytes = 0;
    if (!co_await c->pedir(*e, estado, bytes)) {
      ++r.errores;
      // Cleared before the connection is destroyed, so the timer cannot close a socket that no
      // longer exists. After a failure the stream's state is unknown, so the next turn opens a new
      // connection.
      guardia->abierto = nullptr;
      c.reset();
      continue;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Reloj::now() - t0).count();
    // Samples are microseconds in 32 bits; anything beyond about 71 minutes is held at the maximum
    // instead of wrapping.
    r.muestras.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(us, 0xFFFFFFFF)));
    ++r.pedidos;
    r.bytes += bytes;
    ++r.codigos[estado];
  }
  guardia->abierto = nullptr;
  reloj_guardia.cancel();
  co_return r;
}

// Splits at the last colon, so "[::1]:443" gives "[::1]" and 443, and the brackets are then
// removed. Names are not resolved: the first part must be an IP address.
std::optional<tcp::endpoint> destino_de(std::string_view texto) {
  const std::size_t dos_puntos = texto.rfind(':');
  if (dos_puntos == std::string_view::npos) return std::nullopt;
  std::string_view ip = texto.substr(0, dos_puntos);
  if (ip.starts_with('[') && ip.ends_with(']')) ip = ip.substr(1, ip.size() - 2);
  error_code ec;
  const auto direccion = asio::ip::make_address(std::string(ip), ec);
  unsigned puerto = 0;
  const auto p = texto.substr(dos_puntos + 1);
  const auto [fin, error] = std::from_chars(p.data(), p.data() + p.size(), puerto);
  // The port must be all digits and at most 65535. Empty text is already an error for from_chars.
  if (ec || error != std::errc() || fin != p.data() + p.size() || puerto > 65535) return std::nullopt;
  return tcp::endpoint(direccion, static_cast<std::uint16_t>(puerto));
}

std::string fijo(double valor, int decimales) {
  char texto[64];
  std::snprintf(texto, sizeof texto, "%.*f", decimales, valor);
  return texto;
}

}  // namespace

void Resultado::sumar(Resultado&& otro) {
  // Samples are appended unsorted, so they must be sorted after the last sum and before any
  // percentile.
  muestras.insert(muestras.end(), otro.muestras.begin(), otro.muestras.end());
  pedidos += otro.pedidos;
  errores += otro.errores;
  bytes += otro.bytes;
  for (const auto& [codigo, cuenta] : otro.codigos) codigos[codigo] += cuenta;
}

// Takes samples in ascending order and returns milliseconds, or 0 when there are none. For 1000,
// 2000, 3000 and 4000 µs with q = 0.5, the index is round(0.5 × 3) = 2, which gives 3.0 ms.
double Resultado::percentil(const std::vector<std::uint32_t>& ordenadas, double q) {
  if (ordenadas.empty()) return 0.0;
  const auto i = static_cast<std::size_t>(std::round(q * static_cast<double>(ordenadas.size() - 1)));
  return static_cast<double>(ordenadas[std::min(i, ordenadas.size() - 1)]) / 1000.0;
}

base::Resultado<Totales, std::string> medir(const Bench& cmd) {
  auto e = std::make_shared<Encargo>();
  e->host = cmd.host;
  e->path = cmd.path;
  e->tls = cmd.tls;
  e->h2 = cmd.h2;
  // The host is pasted into the request text, where a line break would start another field. The
  // length is explicit because the set itself contains a NUL.
  if (cmd.host.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return base::fallo(std::string("--host: no puede llevar CR, LF ni NUL"));
  // A space is refused as well, since it would end the target within the request line.
  if (cmd.path.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
    return base::fallo(std::string("--path: no puede llevar espacios, CR, LF ni NUL"));
  const auto destino = destino_de(cmd.target);
  if (!destino) return base::fallo("--target: " + cmd.target + " no es ip:puerto");
  e->destino = *destino;
  e->pedido_h1 = "GET " + cmd.path + " HTTP/1.1\r\nhost: " + cmd.host + "\r\nuser-agent: keldo-bench\r\n\r\n";
  std::shared_ptr<asio::ssl::context> tls = cmd.tls ? configuracion_tls(cmd.h2) : nullptr;

  // One event loop per core it may run on, each running its share of the connections.
  const std::size_t bucles = std::max<std::size_t>(1, std::min<std::uint64_t>(cmd.conns, base::cpus_disponibles()));
  std::vector<std::unique_ptr<asio::io_context>> contextos;
  for (std::size_t i = 0; i < bucles; ++i) contextos.push_back(std::make_unique<asio::io_context>(1));
  const auto fin = Reloj::now() + std::chrono::seconds(cmd.secs);
  const auto inicio = Reloj::now();
  // One slot per connection, sized before the tasks start and never resized. Each handler writes
  // only its own slot, so the threads need no lock, and the slots are read after the joins.
  std::vector<std::optional<Resultado>> resultados(cmd.conns);
  for (std::uint64_t i = 0; i < cmd.conns; ++i) {
    // Connections are dealt out in turn: ten over four loops gives 3, 3, 2 and 2.
    asio::co_spawn(*contextos[i % bucles], conexion(fin, e, tls),
                   [&resultados, i](std::exception_ptr fallo, Resultado r) {
                     if (!fallo) resultados[i] = std::move(r);  // a task that failed adds nothing
                   });
  }
  std::vector<std::thread> hilos;
  // The tasks are queued before the loops start, because a loop without work returns at once. Each
  // run ends when its own connections have finished.
  for (auto& ctx : contextos) hilos.emplace_back([&ctx] { ctx->run(); });
  for (auto& h : hilos) h.join();
  Totales t;
  for (auto& r : resultados) {
    if (r) t.resultado.sumar(std::move(*r));
  }
  // The real elapsed time, including requests that end after the deadline, so rates are divided by
  // the time in which the work was done.
  t.segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
  std::sort(t.resultado.muestras.begin(), t.resultado.muestras.end());
  return t;
}

// Writes one line, as JSON for programs or as translated text for people. Both use the same
// figures; the text rounds them, while the JSON keeps them as computed.
std::string informe(const Totales& t, bool json) {
  const Resultado& r = t.resultado;
  const double rps = static_cast<double>(r.pedidos) / t.segundos;
  // Decimal megabytes of body per second: 50,000,000 bytes in 10 seconds is 5.
  const double mb = static_cast<double>(r.bytes) / t.segundos / 1000000.0;
  const double p50 = Resultado::percentil(r.muestras, 0.5), p99 = Resultado::percentil(r.muestras, 0.99),
               p999 = Resultado::percentil(r.muestras, 0.999), max = Resultado::percentil(r.muestras, 1.0);
  if (json) {
    nlohmann::json codigos = nlohmann::json::object();
    // JSON object keys must be text, so 200 becomes "200".
    for (const auto& [codigo, cuenta] : r.codigos) codigos[std::to_string(codigo)] = cuenta;
    const nlohmann::json objeto = {{"codes", codigos}, {"errors", r.errores}, {"max_ms", max}, {"mb_s", mb},
                                   {"p50_ms", p50},    {"p999_ms", p999},     {"p99_ms", p99}, {"requests", r.pedidos},
                                   {"rps", rps}};
    return objeto.dump() + "\n";
  }
  lokia_localize::init();
  const std::string n = std::to_string(r.pedidos), s = fijo(t.segundos, 1), rps_t = fijo(rps, 0), mb_t = fijo(mb, 1),
                    err = std::to_string(r.errores), p50_t = fijo(p50, 2), p99_t = fijo(p99, 2),
                    p999_t = fijo(p999, 2), max_t = fijo(max, 2);
  std::string linea = lokia_localize::t_args(
      "keldo-bench-result", {{"n", n}, {"s", s}, {"rps", rps_t}, {"mb", mb_t}, {"err", err}, {"p50", p50_t},
                             {"p99", p99_t}, {"p999", p999_t}, {"max", max_t}});
  // The status counts follow the translated sentence in a fixed form, such as {200: 950, 404: 50}.
  linea += " · {";
  bool primero = true;
  for (const auto& [codigo, cuenta] : r.codigos) {
    if (!primero) linea += ", ";
    primero = false;
    linea += std::to_string(codigo) + ": " + std::to_string(cuenta);
  }
  return linea + "}\n";
}

base::Resultado<void, std::string> correr(const Bench& cmd, std::ostream& out) {
  auto t = medir(cmd);
  if (!t) return base::fallo(t.error());
  out << informe(*t, cmd.json);
  out.flush();
  return {};
}

}  // namespace keldo::bench
