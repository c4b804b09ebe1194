// Pulling a body from an Asio coroutine: `siguiente` answers the next frame, suspending while
// the body is pending. The coroutine must run on a strand (or a one-thread context): wake-ups
// are posted to its executor and must not run beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keldo_red/cuerpo.hpp"

namespace keldo_red::cuerpo {

class Tirador {
 public:
  explicit Tirador(Cuerpo cuerpo) : cuerpo_(std::move(cuerpo)) {}

  const Cuerpo& cuerpo() const { return cuerpo_; }

  boost::asio::awaitable<Paso> siguiente() {
    if (!aviso_->espera) {
      aviso_->ejecutor = co_await boost::asio::this_coro::executor;
      aviso_->espera.emplace(aviso_->ejecutor);
    }
    for (;;) {
      aviso_->despierto = false;
      Paso p = cuerpo_.sondear(*aviso_);
      if (p.clase != Paso::Clase::pendiente) co_return p;
      if (aviso_->despierto.exchange(false)) continue;  // woken during the poll
      aviso_->espera->expires_at(std::chrono::steady_clock::time_point::max());
      boost::system::error_code cancelada;
      co_await aviso_->espera->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelada));
    }
  }

 private:
  // Shared with the wake-ups still queued, so it outlives them; the timer is only a place to
  // sleep, and a wake-up cancels it on the coroutine's own executor.
  struct Aviso final : Despertador, std::enable_shared_from_this<Aviso> {
    std::atomic<bool> despierto{false};
    boost::asio::any_io_executor ejecutor;
    std::optional<boost::asio::steady_timer> espera;

    void despertar() noexcept override {
      despierto = true;
      boost::asio::post(ejecutor, [yo = shared_from_this()] { yo->espera->cancel(); });
    }
  };

  std::shared_ptr<Aviso> aviso_ = std::make_shared<Aviso>();  // before the body: dies after it
  Cuerpo cuerpo_;
};

}  // namespace keldo_red::cuerpo
