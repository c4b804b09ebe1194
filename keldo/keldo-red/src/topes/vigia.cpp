/*
 * Wraps a request body and cuts it off when it grows past a size limit or arrives slower than a
 * minimum rate. Each poll of Vigilado goes through to the inner body: data moves the deadline
 * forward, and a pending result arms a timer so that the reader is woken when the deadline passes
 * and the next poll can report the cut. The timers run on one background thread and share a small
 * locked state with the guard. A cut travels as an error code in a category of its own, which
 * corte_en turns back into its reason.
 */
#include "keldo_red/vigia.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace keldo_red::vigia {

namespace asio = boost::asio;
using Reloj = std::chrono::steady_clock;

namespace {

class CategoriaCorte final : public std::error_category {
 public:
  const char* name() const noexcept override { return "keldo-corte"; }
  std::string message(int c) const override { return vigia::mensaje(static_cast<Corte>(c)); }
};

class CategoriaConexion final : public std::error_category {
 public:
  const char* name() const noexcept override { return "keldo-conexion"; }
  std::string message(int) const override { return "conexión inactiva"; }
  // Lets callers compare the error with std::errc::timed_out without knowing this category.
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::timed_out;
  }
};

// Body deadlines wake their readers from one thread of their own: a guard has no runtime of
// its own and may be polled from any thread.
struct Despertadores {
  // The order of these members matters: the work guard and the thread both use the context, and
  // the guard must exist before run starts or it would return at once for lack of work.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> trabajo{io.get_executor()};
  std::thread hilo{[this] { io.run(); }};
  ~Despertadores() {
    trabajo.reset();
    io.stop();
    hilo.join();
  }
};

asio::io_context& despertadores() {
  // The thread starts on first use and is joined at program exit.
  static Despertadores d;
  return d.io;
}

}  // namespace

const std::error_category& categoria_corte() {
  static const CategoriaCorte c;
  return c;
}

std::error_code hacer_error(Corte c) { return {static_cast<int>(c), categoria_corte()}; }

std::optional<Corte> corte_en(const std::error_code& error) {
  // Categories compare by address, so this relies on categoria_corte returning the same object
  // each time.
  if (error.category() != categoria_corte()) return std::nullopt;
  return static_cast<Corte>(error.value());
}

std::string mensaje(Corte c) {
  return c == Corte::Lento ? "el cuerpo llega más lento que el ritmo mínimo" : "el cuerpo pasa del tope";
}

std::string depuracion(Corte c) { return c == Corte::Lento ? "Lento" : "Grande"; }

std::error_code vencida() {
  static const CategoriaConexion c;
  return {1, c};
}

Reglas Reglas::de(const keldo_core::modelo::Limites& l) {
  // A timeout of 0 becomes one second, and the upper bound keeps the value within what nanoseconds
  // in 64 bits can hold.
  const auto gracia = std::chrono::seconds(std::clamp<uint64_t>(l.body_timeout, 1, uint64_t{1} << 32));
  return Reglas{l.min_body_rate, l.max_body_bytes, gracia};
}

// Shared with the timer's handler, which runs on the other thread; the mutex covers the waker and
// the timer. `armado` is the deadline the timer was last set for, so polls that do not move it
// leave the timer alone.
struct Vigilado::Plazo {
  std::mutex m;
  cuerpo::Despertador* despertador = nullptr;
  asio::steady_timer reloj{despertadores()};
  Reloj::time_point armado = Reloj::time_point::min();
};

Vigilado::Vigilado(cuerpo::Cuerpo cuerpo, const Reglas& reglas)
    : inicio_(Reloj::now()), reglas_(reglas), cuerpo_(std::move(cuerpo)) {
  // Compared with the room left before adding, since the sum could overflow; a deadline of max
  // means none.
  const auto margen = Reloj::time_point::max() - inicio_;
  limite_ = reglas_.gracia >= margen ? Reloj::time_point::max()
                                     : inicio_ + std::chrono::duration_cast<Reloj::duration>(reglas_.gracia);
}

Vigilado::~Vigilado() {
  if (plazo_) {
    // Taking the lock waits for a handler that is using the waker; one that runs later finds null
    // or an expired weak pointer.
    std::lock_guard l(plazo_->m);
    plazo_->despertador = nullptr;
    plazo_->reloj.cancel();
  }
  if (aviso_) aviso_(false);
}

// Taking the callback out before the call makes it run at most once and leaves the destructor
// nothing to report. It gets true for cuts and failures too.
void Vigilado::acabar() {
  terminado_ = true;
  if (auto a = std::exchange(aviso_, nullptr)) a(true);
}

cuerpo::Paso Vigilado::sondear(cuerpo::Despertador& despertador) {
  using Clase = cuerpo::Paso::Clase;
  // After a cut the body is not polled again; the reader just sees the end.
  if (terminado_) return cuerpo::Paso::fin();
  if (plazo_) {  // the waker of an earlier poll may be gone by now
    std::lock_guard l(plazo_->m);
    plazo_->despertador = nullptr;
  }
  cuerpo::Paso p = cuerpo_.sondear(despertador);
  switch (p.clase) {
    case Clase::pendiente: {
      if (reglas_.ritmo_minimo == 0) return p;
      // Lateness is judged only when nothing is ready, so data already there is still accepted
      // after the deadline.
      if (Reloj::now() >= limite_) {
        acabar();
        return cuerpo::Paso::de_fallo(hacer_error(Corte::Lento));
      }
      if (limite_ == Reloj::time_point::max()) return p;
      if (!plazo_) plazo_ = std::make_shared<Plazo>();
      std::lock_guard l(plazo_->m);
      plazo_->despertador = &despertador;
      if (plazo_->armado != limite_) {
        plazo_->armado = limite_;
        // Moving the expiry cancels the earlier wait, whose handler then returns on its error.
        plazo_->reloj.expires_at(limite_);
        // The weak pointer keeps a waiting timer from holding the state alive. The waker is called
        // with the mutex held, so it must not poll or destroy the guard from inside that call.
        plazo_->reloj.async_wait([w = std::weak_ptr<Plazo>(plazo_)](boost::system::error_code e) {
          auto p = w.lock();
          if (e || !p) return;
          std::lock_guard l(p->m);
          if (auto* d = std::exchange(p->despertador, nullptr)) d->despertar();
        });
      }
      return p;
    }
    case Clase::fallo:
    case Clase::fin:
      acabar();
      return p;
    case Clase::datos: {
      leidos_ += p.datos.size();
      // Exactly the limit still passes; the chunk that crosses it is dropped and replaced by the
      // failure.
      if (leidos_ > reglas_.tope) {
        acabar();
        return cuerpo::Paso::de_fallo(hacer_error(Corte::Grande));
      }
      if (reglas_.ritmo_minimo > 0) {
        // The deadline counts from the start and covers all bytes so far: at 100 bytes a second
        // with 10 seconds of grace, 500 bytes move it to 15 seconds. Early speed thus buys time
        // for later pauses. The comparison in doubles avoids an overflow in the cast.
        const double segundos = static_cast<double>(leidos_) / static_cast<double>(reglas_.ritmo_minimo);
        const auto extra = std::chrono::duration<double>(segundos) + reglas_.gracia;
        if (extra < std::chrono::duration<double>(Reloj::time_point::max() - inicio_))
          limite_ = inicio_ + std::chrono::duration_cast<Reloj::duration>(extra);
        else
          limite_ = Reloj::time_point::max();
      }
      return p;
    }
    case Clase::cola:
      return p;
  }
  return p;
}

bool Vigilado::terminado() const { return terminado_ || cuerpo_.terminado(); }

cuerpo::Medida Vigilado::medida() const { return cuerpo_.medida(); }

// Calls back at once when the body has already ended. Only one callback is kept: a replaced one is
// told false, as is one still waiting when the guard is destroyed.
void Vigilado::al_terminar(std::function<void(bool)> al_fin) {
  if (terminado_ || cuerpo_.terminado()) return al_fin(true);
  if (auto previo = std::exchange(aviso_, std::move(al_fin))) previo(false);
}

}  // namespace keldo_red::vigia
