// A wake-up for one connection's coroutines: anything (a handler's answer from another thread,
// a body that can move on, a reader that wants more) calls `despertar`, and the coroutine
// waiting in `esperar` on the connection's loop runs again. A wake-up that comes while
// nobody waits is kept, so none is lost; spurious ones are harmless.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keldo_red/cuerpo.hpp"

namespace keldo_red::servir {

class Senal final : public cuerpo::Despertador, public std::enable_shared_from_this<Senal> {
 public:
  explicit Senal(boost::asio::any_io_executor hebra) : hebra_(hebra), reloj_(hebra) {}

  // From any thread.
  void despertar() noexcept override {
    boost::asio::post(hebra_, [yo = shared_from_this()] { yo->despertar_aqui(); });
  }
  // On the connection's loop.
  void despertar_aqui() {
    pendiente_ = true;
    reloj_.cancel();
  }
  // Runs `f` on the connection's loop, then wakes: at once when called there (a handler that
  // answers inside the call), else through a post.
  template <class F>
  void en_hebra(F&& f) {
    if (aqui()) {
      f();
      despertar_aqui();
      return;
    }
    boost::asio::post(hebra_, [yo = shared_from_this(), f = std::forward<F>(f)]() mutable {
      f();
      yo->despertar_aqui();
    });
  }

  // Returns after a wake-up, or at `hasta`.
  boost::asio::awaitable<void> esperar(
      std::chrono::steady_clock::time_point hasta = std::chrono::steady_clock::time_point::max()) {
    if (!pendiente_) {
      reloj_.expires_at(hasta);
      boost::system::error_code e;
      co_await reloj_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, e));
    }
    pendiente_ = false;
  }

  const boost::asio::any_io_executor& hebra() const { return hebra_; }

 private:
  // Connections run on an event loop of one thread, so being on the loop is being on the connection.
  bool aqui() const {
    const auto* b = hebra_.target<boost::asio::io_context::executor_type>();
    return b && b->running_in_this_thread();
  }

  boost::asio::any_io_executor hebra_;
  boost::asio::steady_timer reloj_;
  bool pendiente_ = false;
};

}  // namespace keldo_red::servir
