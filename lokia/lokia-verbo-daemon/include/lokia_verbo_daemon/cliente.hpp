// The client of the local embedding daemon: one framed exchange per connection over its unix
// socket (a 4-byte little-endian length of at most 8 MiB, then one compact binary record), tried
// a second time after 100 ms when the first attempt fails for a reason that may pass (no socket
// yet, refused, reset, aborted, broken pipe, cut short). Every failure is an `EmbedError`.
//
// Blocking, with one deadline for the whole operation, retry included: callers are threads
// that may wait (a function call, a publishing step), never an event loop. A daemon on the shared
// /tmp fallback path is trusted only when it runs as our user or root.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "lokia_verbo_core/error.hpp"
#include "lokia_verbo_core/provider.hpp"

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

// Every exchange's outcome when `intentar` reports: a reply, or a failure that a second
// attempt may mend (`transitoria`), with its text.
struct Falla {
  bool transitoria = false;
  std::string texto;
};
base::Resultado<wire::Response, Falla> intentar(const std::string& socket, const wire::Request& pedido,
                                                Reloj::time_point limite);
bool es_transitorio(int errno_valor);
// The error for a reply of the wrong kind: the daemon's own text for `Error`.
lokia_verbo_core::EmbedError unexpected(const wire::Response& r);

// A daemon's socket and the model it serves; holds no connection. As a `Provider` each operation
// may take up to `plazo`.
class DaemonClient final : public lokia_verbo_core::Provider {
 public:
  static constexpr std::chrono::minutes kPlazo{5};

  // Asks the daemon which model it serves.
  static base::Resultado<DaemonClient, lokia_verbo_core::EmbedError> connect(const std::string& socket,
                                                                             Reloj::time_point limite);
  base::Resultado<lokia_verbo_core::EmbeddingVector, lokia_verbo_core::EmbedError> embed(
      std::string_view texto, Reloj::time_point limite) const;
  base::Resultado<std::vector<lokia_verbo_core::EmbeddingVector>, lokia_verbo_core::EmbedError> embed_batch(
      const std::vector<std::string>& textos, Reloj::time_point limite) const;

  const lokia_verbo_core::ModelId& model_id() const override { return model_; }
  base::Resultado<lokia_verbo_core::EmbeddingVector, lokia_verbo_core::EmbedError> embed(
      std::string_view texto) const override {
    return embed(texto, Reloj::now() + kPlazo);
  }
  base::Resultado<std::vector<lokia_verbo_core::EmbeddingVector>, lokia_verbo_core::EmbedError> embed_batch(
      const std::vector<std::string>& textos) const override {
    return embed_batch(textos, Reloj::now() + kPlazo);
  }

  const std::string& socket() const { return socket_; }
  const lokia_verbo_core::ModelId& model() const { return model_; }

 private:
  std::string socket_;
  lokia_verbo_core::ModelId model_;
};

}  // namespace lokia_verbo_daemon::client
