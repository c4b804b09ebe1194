// One thread that works for its owner one task at a time, so that the owner can do something
// else meanwhile: `dar` hands it a task while none is pending, `tomar` waits for that task's
// result (an exception the task threw is thrown again there). Dropping it waits for a task
// still running. The thread is made once: handing over a task costs a wake-up, not a thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace pelmo_absorber {

template <class R>
class Ayudante {
 public:
  Ayudante() : hilo_([this] { trabajar(); }) {}
  ~Ayudante() {
    {
      std::lock_guard l(m_);
      fin_ = true;
    }
    cv_.notify_all();
    hilo_.join();
  }
  Ayudante(const Ayudante&) = delete;
  Ayudante& operator=(const Ayudante&) = delete;

  // Whether a task was handed over and its result not taken yet.
  bool pendiente() const { return pendiente_; }

  void dar(std::function<R()> tarea) {
    {
      std::lock_guard l(m_);
      tarea_ = std::move(tarea);
    }
    pendiente_ = true;
    cv_.notify_all();
  }

  R tomar() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return resultado_.has_value() || error_; });
    pendiente_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    R r = std::move(*resultado_);
    resultado_.reset();
    return r;
  }

 private:
  void trabajar() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return fin_ || tarea_; });
      if (fin_) return;
      std::function<R()> tarea = std::exchange(tarea_, nullptr);
      l.unlock();
      std::optional<R> r;
      std::exception_ptr e;
      try {
        r.emplace(tarea());
      } catch (...) {
        e = std::current_exception();
      }
      l.lock();
      resultado_ = std::move(r);
      error_ = e;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::function<R()> tarea_;
  std::optional<R> resultado_;
  std::exception_ptr error_;
  bool pendiente_ = false;  // the owner's alone
  bool fin_ = false;
  std::thread hilo_;  // last: it starts once the rest is made
};

}  // namespace pelmo_absorber
