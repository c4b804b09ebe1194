// The client of the local embedding daemon: one framed exchange per connection over its unix
// socket (a 4-byte little-endian length of at most 8 MiB, then one compact binary record), tried
// a second time after 100 ms when the first attempt fails for a reason that may pass (no socket
// yet, refused, reset, aborted, broken pipe, cut short). Every failure is an `EmbedError`.
//
// Blocking, with one deadline for the whole operation, retry included: callers are threads
// that may wait (a function call, a publishing step), never an event loop.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "lokia_verbo_core/vector.hpp"

namespace lokia_verbo_core {
// Every failure of the client; its display text is "backend de embeddings: {texto}".
struct EmbedError {
  std::string texto;
};
std::string mostrar(const EmbedError& e);
}  // namespace lokia_verbo_core

namespace lokia_verbo_daemon::wire {

inline constexpr uint32_t kTopeFrame = 8388608;

// Requests by tag: 0 Model, 2 Embed (one text), 3 EmbedBatch (texts).
struct Request {
  enum class Tag : uint8_t { Model = 0, Embed = 2, EmbedBatch = 3 };
  Tag tag = Tag::Model;
  std::vector<std::string> textos;
};
base::Bytes escribir(const Request& r);

// Replies by tag: 0 Model, 1 (unnamed), 2 Vector, 3 Vectors, 4 Error (the daemon's text).
struct Response {
  struct Sin {};
  struct Error {
    std::string texto;
  };
  std::variant<lokia_verbo_core::ModelId, Sin, lokia_verbo_core::EmbeddingVector,
               std::vector<lokia_verbo_core::EmbeddingVector>, Error>
      valor;
};
// Bytes after the record are ignored.
base::Resultado<Response, std::string> leer(base::VistaBytes bytes);

}  // namespace lokia_verbo_daemon::wire

namespace lokia_verbo_daemon::client {

using Reloj = std::chrono::steady_clock;

// One exchange with one retry, finished by `limite`.
base::Resultado<wire::Response, lokia_verbo_core::EmbedError> round_trip(const std::string& socket,
                                                                         const wire::Request& pedido,
                                                                         Reloj::time_point limite);

class DaemonClient {
 public:
  // Asks the daemon which model it serves.
  static base::Resultado<DaemonClient, lokia_verbo_core::EmbedError> connect(const std::string& socket,
                                                                             Reloj::time_point limite);
  base::Resultado<lokia_verbo_core::EmbeddingVector, lokia_verbo_core::EmbedError> embed(
      std::string_view texto, Reloj::time_point limite) const;

  const std::string& socket() const { return socket_; }
  const lokia_verbo_core::ModelId& model() const { return model_; }

 private:
  std::string socket_;
  lokia_verbo_core::ModelId model_;
};

}  // namespace lokia_verbo_daemon::client
