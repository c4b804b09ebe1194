// A request body fed by the connection that reads it. The connection pushes chunks as the
// protocol delivers them; the handler pulls them as a `Cuerpo`. Each side may be on its own
// thread. `quiere` tells the connection that the reader is waiting for more; `consumido`
// reports bytes the reader has taken (HTTP/2 opens its flow-control window with it).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bytes.hpp"
#include "keldo_red/cuerpo.hpp"

namespace keldo_red::servir {

class Buzon : public std::enable_shared_from_this<Buzon> {
 public:
  // `avisar` runs, under no lock, when the reader starts waiting or has consumed bytes, or
  // dropped the body; it must only schedule work on the connection.
  Buzon(std::optional<uint64_t> largo, std::function<void()> avisar)
      : largo_(largo), avisar_(std::move(avisar)) {}

  // Connection side.
  void empujar(base::Bytes trozo);
  void terminar();
  void fallar(std::error_code e);
  bool espera();                // the reader waits for a chunk
  bool abandonado();            // the reader dropped the body
  uint64_t tomar_consumido();  // bytes taken since the last call
  std::size_t en_cola();

  // The reader's side.
  static cuerpo::Cuerpo cuerpo(std::shared_ptr<Buzon> b);

 private:
  class Lector;
  std::mutex m_;
  std::deque<base::Bytes> trozos_;
  std::size_t en_cola_ = 0;
  base::Bytes entregado_;  // the chunk handed out by the last poll
  uint64_t consumido_ = 0;
  bool fin_ = false;
  std::error_code error_;
  bool espera_ = false;
  bool abandonado_ = false;
  cuerpo::Despertador* despertador_ = nullptr;
  std::optional<uint64_t> largo_;
  std::function<void()> avisar_;
};

// The connection's hold on a body it feeds. Dropped before the body ended (the client went,
// the stream was reset, the server tore the connection down), it fails the body, so that a
// reader still pulling it (an upstream writer, a FastCGI or function gatherer) stops at once
// instead of waiting for bytes that will never come.
class Toma {
 public:
  Toma() = default;
  explicit Toma(std::shared_ptr<Buzon> b) : b_(std::move(b)) {}
  Toma(Toma&&) noexcept = default;
  Toma& operator=(Toma&& o) noexcept {
    soltar();
    b_ = std::move(o.b_);
    return *this;
  }
  ~Toma() { soltar(); }
  Buzon* operator->() const { return b_.get(); }
  explicit operator bool() const { return b_ != nullptr; }
  const std::shared_ptr<Buzon>& compartido() const { return b_; }

 private:
  void soltar() {
    if (b_) b_->fallar(std::make_error_code(std::errc::connection_aborted));
    b_.reset();
  }
  std::shared_ptr<Buzon> b_;
};

}  // namespace keldo_red::servir
