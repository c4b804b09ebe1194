// A wake-up for one connection's coroutines: anything (a handler's answer from another thread,
// a body that can move on, a reader that wants more) calls `despertar`, and the coroutine
// waiting in `esperar` on the connection's loop runs again. A wake-up that comes while
// nobody waits is kept, so none is lost; spurious ones are harmless. Wake-ups from other threads
// pass the loop's `Compuerta` and are dropped once the server has closed it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "compuerta.hpp"
#include "keldo_red/cuerpo.hpp"

namespace keldo_red::servir {

class Senal final : public cuerpo::Despertador, public std::enable_shared_from_this<Senal> {
 public:
  explicit Senal(boost::asio::any_io_executor hebra)
      : hebra_(hebra),
        compuerta_(Compuerta::de(boost::asio::query(hebra, boost::asio::execution::context))),
        reloj_(hebra) {}

  // From any thread.
  void despertar() noexcept override {
    std::shared_lock l(compuerta_->cerrojo);
    if (compuerta_->abierta) publicar([] {});
  }
  // On the connection's loop.
  void despertar_aqui() {
    pendiente_ = true;
    ++despertares_;
    if (!retenida_) reloj_.cancel();
  }
  // Wake-ups so far: work done outside `esperar` notes it, so that a wake-up already served by
  // that work can be told from a new one.
  uint64_t despertares() const { return despertares_; }
  // For a caller on the loop that takes a turn of the connection's work itself: until `soltar`,
  // wake-ups are counted but do not resume the waiting coroutine, which `soltar` resumes only if
  // one came after `servidos` (the count when that turn began).
  void retener() { retenida_ = true; }
  void soltar(uint64_t servidos) {
    retenida_ = false;
    if (despertares_ != servidos) reloj_.cancel();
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
    std::shared_lock l(compuerta_->cerrojo);
    if (compuerta_->abierta) publicar(std::forward<F>(f));
  }

  // A signal held by what may outlive the connection or run off its loop (a body's feeder, a
  // handler's answer). The strong reference it takes to wake is taken and let go inside the
  // gate, so the last one never drops after the loop is gone.
  class Debil {
   public:
    void despertar() const {
      std::shared_lock l(compuerta_->cerrojo);
      if (!compuerta_->abierta) return;
      if (const auto senal = senal_.lock()) senal->publicar([] {});
    }
    template <class F>
    void en_hebra(F&& f) const {
      correr(f, [&](Senal& s) {
        s.publicar(std::forward<F>(f));
        return true;
      });
    }
    // `en_hebra` for a caller that may be on the connection's loop: true when `f` ran there at
    // once, or was dropped as `en_hebra` drops it; false, with nothing done, off the loop. `f` is
    // never kept, so it may refer to the caller's own values.
    template <class F>
    bool en_hebra_si_aqui(F&& f) const {
      return correr(f, [](Senal&) { return false; });
    }

   private:
    // Runs `f` at once on the loop and wakes; elsewhere `fuera` decides, under the gate.
    template <class F, class Fuera>
    bool correr(F& f, Fuera&& fuera) const {
      std::shared_lock l(compuerta_->cerrojo);
      if (!compuerta_->abierta) return true;
      const auto senal = senal_.lock();
      if (!senal) return true;
      if (!senal->aqui()) return fuera(*senal);
      // The loop runs, so it outlives `senal`; `f` may take the gate again.
      l.unlock();
      f();
      senal->despertar_aqui();
      return true;
    }

    friend class Senal;
    Debil(std::weak_ptr<Senal> s, std::shared_ptr<Compuerta> c) : senal_(std::move(s)), compuerta_(std::move(c)) {}
    std::weak_ptr<Senal> senal_;
    std::shared_ptr<Compuerta> compuerta_;
  };
  Debil debil() { return Debil(weak_from_this(), compuerta_); }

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
  // With the gate held open.
  template <class F>
  void publicar(F&& f) {
    boost::asio::post(hebra_, [yo = shared_from_this(), f = std::forward<F>(f)]() mutable {
      f();
      yo->despertar_aqui();
    });
  }

  boost::asio::any_io_executor hebra_;
  std::shared_ptr<Compuerta> compuerta_;
  boost::asio::steady_timer reloj_;
  bool pendiente_ = false;
  bool retenida_ = false;
  uint64_t despertares_ = 0;
};

}  // namespace keldo_red::servir
