/*
 * Sends one request to the embedding daemon over a Unix stream socket and turns its reply into a
 * model, a vector or a batch of vectors. The client methods go through round_trip, which runs
 * intentar at most twice; intentar encodes the request, connects, checks the peer, writes one
 * length-prefixed frame, reads one back and decodes it. Each attempt opens its own socket, so
 * nothing of a broken exchange carries over. The limit is a point in time shared by both attempts,
 * and the flag in Falla decides whether there is a second.
 */
#include "lokia_verbo_daemon/cliente.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/binario.hpp"
#include "base/descriptor.hpp"
#include "lokia_verbo/socket.hpp"

namespace lokia_verbo_daemon::wire {

// The tag comes first, then what it needs: Model is the tag alone, Embed adds one text (an empty
// one when there is none), EmbedBatch a count and that many texts.
base::Bytes escribir(const Request& r) {
  base::binario::Escritor e;
  e.variante(static_cast<uint32_t>(r.tag));
  if (r.tag == Request::Tag::Embed) e.texto(r.textos.empty() ? std::string() : r.textos.front());
  if (r.tag == Request::Tag::EmbedBatch) {
    e.cuenta(r.textos.size());
    for (const auto& t : r.textos) e.texto(t);
  }
  return std::move(e).datos();
}

base::Resultado<Response, std::string> leer(base::VistaBytes bytes) {
  using base::binario::mensaje;
  base::binario::Lector l(bytes);
  // Tags 0 to 4 are accepted, so the default branch below is tag 4 alone, which carries the
  // daemon's error text.
  auto tag = l.variante(5);
  if (!tag) return base::fallo(std::string(mensaje(tag.error())));
  Response r;
  switch (*tag) {
    case 0: {
      auto m = lokia_verbo_core::leer_modelo(l);
      if (!m) return base::fallo(std::string(mensaje(m.error())));
      r.valor = std::move(*m);
      break;
    }
    case 1:
      // Decodes well, but no client method asks for it, so it ends in `unexpected`.
      r.valor = Response::Sin{};
      break;
    case 2: {
      auto v = lokia_verbo_core::leer_vector(l);
      if (!v) return base::fallo(std::string(mensaje(v.error())));
      r.valor = std::move(*v);
      break;
    }
    case 3: {
      auto n = l.cuenta(2);
      if (!n) return base::fallo(std::string(mensaje(n.error())));
      std::vector<lokia_verbo_core::EmbeddingVector> vs;
      // The count comes from the peer: nothing is reserved from it, the list grows by vectors
      // really decoded, and one bad vector fails the whole batch.
      for (size_t i = 0; i < *n; ++i) {
        auto v = lokia_verbo_core::leer_vector(l);
        if (!v) return base::fallo(std::string(mensaje(v.error())));
        vs.push_back(std::move(*v));
      }
      r.valor = std::move(vs);
      break;
    }
    default: {
      auto t = l.texto();
      if (!t) return base::fallo(std::string(mensaje(t.error())));
      r.valor = Response::Error{std::move(*t)};
    }
  }
  return r;
}

}  // namespace lokia_verbo_daemon::wire

namespace lokia_verbo_daemon::client {

using lokia_verbo_core::EmbedError;

// What a daemon that is starting or restarting can cause: no socket file yet, a file nobody
// listens on, or a cut connection. Anything else, such as EACCES, is not worth a second attempt.
bool es_transitorio(int e) {
  return e == ENOENT || e == ECONNREFUSED || e == ECONNRESET || e == ECONNABORTED || e == EPIPE;
}

namespace {

Falla de_errno(const char* que, int e) { return {es_transitorio(e), std::string(que) + ": " + std::strerror(e)}; }

// Waits for `eventos` on `fd` until `limite`; false when the time ran out.
bool esperar(int fd, short eventos, Reloj::time_point limite) {
  for (;;) {
    // Computed again on every turn, so an interrupted poll does not lengthen the wait. Less than
    // one millisecond rounds down to 0 and counts as run out.
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count();
    if (resta <= 0) return false;
    pollfd p{fd, eventos, 0};
    // The cap keeps the value within an int: with 90 s left it polls for 60 s, then for the other
    // 30.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(resta, 60000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read or write that follows reports it
  }
}

// Not transient: the limit is shared, so a second attempt would have no time left.
const Falla kVencido{false, "lectura del daemon verbo: no contestó a tiempo"};

// On the shared /tmp path any local user may have bound the name first, to read the texts or
// poison the vectors: the peer must be us or root.
std::optional<Falla> par_ajeno(int fd, const std::string& socket) {
  if (!lokia_verbo::es_compartido(socket)) return std::nullopt;
  ucred c{};
  socklen_t l = sizeof c;
  // The kernel fills in these credentials; the peer does not send them.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &l) != 0) return de_errno("conexión al daemon verbo", errno);
  if (c.uid == ::geteuid() || c.uid == 0) return std::nullopt;
  return Falla{false, "conexión al daemon verbo: el socket pertenece a otro usuario (uid " + std::to_string(c.uid) + ")"};
}

}  // namespace

base::Resultado<wire::Response, Falla> intentar(const std::string& socket, const wire::Request& pedido,
                                                Reloj::time_point limite) {
  const base::Bytes carga = wire::escribir(pedido);
  // Refused before a socket exists, so the daemon sees nothing of it. The limit counts the payload
  // without its 4-byte prefix, and a payload of exactly kTopeFrame bytes passes.
  if (carga.size() > wire::kTopeFrame) return base::fallo(Falla{false, "envío al daemon verbo: frame demasiado grande"});
  // Non-blocking, so that waiting happens in `esperar`, where the limit holds.
  base::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valido()) return base::fallo(de_errno("conexión al daemon verbo", errno));
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  // `>=` keeps one byte for the final NUL, which the zeroed struct already provides.
  if (socket.size() >= sizeof dir.sun_path) return base::fallo(de_errno("conexión al daemon verbo", ENAMETOOLONG));
  std::memcpy(dir.sun_path, socket.data(), socket.size());  // a leading NUL names an abstract socket
  // A path counts its final NUL ("/tmp/a" adds 7 to the offset); an abstract name does not, since
  // every byte within the length belongs to the name.
  const socklen_t tam =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size() + (socket.starts_with('\0') ? 0 : 1));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&dir), tam) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return base::fallo(de_errno("conexión al daemon verbo", errno));
    if (!esperar(fd.get(), POLLOUT, limite)) return base::fallo(kVencido);
    // Writable means that the connect finished, not that it succeeded; SO_ERROR holds the outcome.
    int e = 0;
    socklen_t el = sizeof e;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &e, &el);
    if (e != 0) return base::fallo(de_errno("conexión al daemon verbo", e));
  }
  // Must stay ahead of the first send, so that a refused peer receives no text.
  if (auto f = par_ajeno(fd.get(), socket)) return base::fallo(*f);

  base::Bytes frame(4);
  // Little-endian length: a payload of 300 bytes gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(carga.size() >> (8 * i));
  frame.insert(frame.end(), carga.begin(), carga.end());
  for (size_t hecho = 0; hecho < frame.size();) {
    // May take only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // EPIPE, which is transient, instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd.get(), frame.data() + hecho, frame.size() - hecho, MSG_NOSIGNAL);
    if (n > 0) {
      hecho += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!esperar(fd.get(), POLLOUT, limite)) return base::fallo(kVencido);
    } else {
      return base::fallo(de_errno("envío al daemon verbo", errno));
    }
  }

  // Fills `destino` completely or returns the failure; asked for 0 bytes, it succeeds without
  // reading.
  auto leer_exacto = [&](uint8_t* destino, size_t cuanto) -> std::optional<Falla> {
    for (size_t hecho = 0; hecho < cuanto;) {
      const ssize_t n = ::recv(fd.get(), destino + hecho, cuanto - hecho, 0);
      if (n > 0) {
        hecho += static_cast<size_t>(n);
      } else if (n == 0) {
        // Transient even halfway through a reply: the next attempt starts over on a new
        // connection.
        return Falla{true, "lectura del daemon verbo: la conexión terminó antes de la respuesta"};
      } else if (errno == EAGAIN || errno == EINTR) {
        if (!esperar(fd.get(), POLLIN, limite)) return kVencido;
      } else {
        return de_errno("lectura del daemon verbo", errno);
      }
    }
    return std::nullopt;
  };
  uint8_t cabeza[4];
  if (auto f = leer_exacto(cabeza, 4)) return base::fallo(*f);
  const uint32_t n = static_cast<uint32_t>(cabeza[0]) | static_cast<uint32_t>(cabeza[1]) << 8 |
                     static_cast<uint32_t>(cabeza[2]) << 16 | static_cast<uint32_t>(cabeza[3]) << 24;
  // Checked before the buffer is allocated, since the peer chose this number.
  if (n > wire::kTopeFrame) return base::fallo(Falla{false, "lectura del daemon verbo: frame demasiado grande"});
  base::Bytes cuerpo(n);
  if (auto f = leer_exacto(cuerpo.data(), n)) return base::fallo(*f);
  auto r = wire::leer(cuerpo);
  if (!r) return base::fallo(Falla{false, "lectura del daemon verbo: " + r.error()});
  return std::move(*r);
}

// For a reply that is not of the kind asked for: the daemon's own error text when it sent one,
// else a fixed text.
EmbedError unexpected(const wire::Response& r) {
  if (auto* e = std::get_if<wire::Response::Error>(&r.valor)) return EmbedError::backend(e->texto);
  return EmbedError::backend("respuesta del daemon verbo inesperada");
}

// A transient failure may come after the request was sent, so the daemon can receive the same
// request twice. When both attempts fail that way, their texts give way to the general one below.
base::Resultado<wire::Response, EmbedError> round_trip(const std::string& socket, const wire::Request& pedido,
                                                       Reloj::time_point limite) {
  for (int intento = 0; intento < 2; ++intento) {
    if (intento == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto r = intentar(socket, pedido, limite);
    if (r) return std::move(*r);
    if (!r.error().transitoria) return base::fallo(EmbedError::backend(r.error().texto));
  }
  return base::fallo(EmbedError::backend("el daemon verbo no respondió tras un reintento (¿caído?)"));
}

// No connection is kept: asking for the model proves that the daemon answers, and the client
// stores just the path and that model.
base::Resultado<DaemonClient, EmbedError> DaemonClient::connect(const std::string& socket, Reloj::time_point limite) {
  auto r = round_trip(socket, wire::Request{wire::Request::Tag::Model, {}}, limite);
  if (!r) return base::fallo(r.error());
  auto* m = std::get_if<lokia_verbo_core::ModelId>(&r->valor);
  if (!m) return base::fallo(unexpected(*r));
  DaemonClient c;
  c.socket_ = socket;
  c.model_ = std::move(*m);
  return c;
}

base::Resultado<lokia_verbo_core::EmbeddingVector, EmbedError> DaemonClient::embed(std::string_view texto,
                                                                                   Reloj::time_point limite) const {
  auto r = round_trip(socket_, wire::Request{wire::Request::Tag::Embed, {std::string(texto)}}, limite);
  if (!r) return base::fallo(r.error());
  auto* v = std::get_if<lokia_verbo_core::EmbeddingVector>(&r->valor);
  if (!v) return base::fallo(unexpected(*r));
  return std::move(*v);
}

// An empty list still makes the round trip.
base::Resultado<std::vector<lokia_verbo_core::EmbeddingVector>, EmbedError> DaemonClient::embed_batch(
    const std::vector<std::string>& textos, Reloj::time_point limite) const {
  auto r = round_trip(socket_, wire::Request{wire::Request::Tag::EmbedBatch, textos}, limite);
  if (!r) return base::fallo(r.error());
  auto* v = std::get_if<std::vector<lokia_verbo_core::EmbeddingVector>>(&r->valor);
  if (!v) return base::fallo(unexpected(*r));
  return std::move(*v);
}

}  // namespace lokia_verbo_daemon::client
