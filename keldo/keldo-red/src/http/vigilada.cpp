/*
 * Keeps one deadline in a state block shared by the timer wait and the completion wrappers, so
 * either may run after the wrapper object is gone. Asynchronous transfers re-arm the timer if
 * needed, then pass through a completion that checks expiry and pushes the deadline; the immediate
 * ones do both inline. Once the expired flag is set it stays set, and later transfers are refused
 * before reaching the stream.
 */
#include "vigilada.hpp"

#include <boost/asio/post.hpp>

#include "keldo_red/vigia.hpp"

namespace keldo_red::vigia {

Vigilada::Vigilada(std::unique_ptr<Flujo> io, Reloj::duration primero, Reloj::duration inactividad)
    : io_(std::move(io)),
      e_(std::make_shared<Estado>()),
      reloj_(std::make_unique<asio::steady_timer>(io_->get_executor())) {
  e_->inactividad = inactividad;
  e_->limite = sumar(Reloj::now(), primero);
  e_->io = io_.get();
  if (auto* tcp = dynamic_cast<escucha::FlujoTcp*>(io_.get())) tcp_ = &tcp->socket();
  armar(e_, *reloj_);
}

Vigilada::~Vigilada() { e_->io = nullptr; }

// Compares by subtraction because `t + d` itself could overflow.
Vigilada::Reloj::time_point Vigilada::sumar(Reloj::time_point t, Reloj::duration d) {
  // A deadline past the clock's range counts as none.
  if (d >= Reloj::time_point::max() - t) return Reloj::time_point::max();
  return t + d;
}

void Vigilada::armar(const std::shared_ptr<Estado>& e, asio::steady_timer& reloj) {
  reloj.expires_at(e->efectivo());
  reloj.async_wait([e, &reloj](ErrorAsio error) {
    // A wait already queued as successful can't be aborted by a cancel, so the null `io` also
    // stops it, before `reloj` is touched.
    if (error == asio::error::operation_aborted || !e->io || e->vencio) return;
    // Armed for second 30, with a byte at second 20 and 30 s idle: it wakes at 30, finds 50, and
    // waits again.
    if (Reloj::now() < e->efectivo()) return armar(e, reloj);
    // Set before closing, so operations the close ends report the time-out instead of their own
    // error.
    e->vencio = true;
    e->io->cerrar();
  });
}

void Vigilada::al_transferir(Estado& e, ErrorAsio& error, std::size_t n) {
  if (e.vencio) {
    error = vencida();
  } else if (!error && n > 0) {
    empujar(e);
  }
}

void Vigilada::en_espera(bool si) {
  // Repeating the same value must not push the deadline.
  if (e_->en_espera == si) return;
  e_->en_espera = si;
  if (!si) {
    empujar(*e_);
    rearmar();
  }
}

void Vigilada::rearmar() {
  // `limite_extra` may have brought the deadline before the time the timer waits for.
  if (reloj_->expiry() > e_->efectivo()) {
    reloj_->cancel();
    armar(e_, *reloj_);
  }
}

AlTransferir Vigilada::envolver(AlTransferir listo) {
  rearmar();
  return [e = e_, listo = std::move(listo)](ErrorAsio error, std::size_t n) mutable {
    al_transferir(*e, error, n);
    std::move(listo)(error, n);
  };
}

void Vigilada::leer(asio::mutable_buffer d, AlTransferir listo) {
  // Posted, so `listo` never runs inside the caller's own call.
  if (e_->vencio)
    return asio::post(get_executor(), [l = std::move(listo)]() mutable { std::move(l)(vencida(), 0); });
  io_->leer(d, envolver(std::move(listo)));
}

std::size_t Vigilada::leer_ya(asio::mutable_buffer d) {
  if (e_->vencio) return 0;
  const auto n = io_->leer_ya(d);
  if (n > 0) empujar(*e_);
  return n;
}

void Vigilada::escribir(const Buferes& v, AlTransferir listo) {
  if (e_->vencio)
    return asio::post(get_executor(), [l = std::move(listo)]() mutable { std::move(l)(vencida(), 0); });
  io_->escribir(v, envolver(std::move(listo)));
}

std::size_t Vigilada::escribir_ya(const Buferes& v) {
  if (e_->vencio) return 0;
  const auto n = io_->escribir_ya(v);
  if (n > 0) empujar(*e_);
  return n;
}

void Vigilada::enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo) {
  if (e_->vencio)
    return asio::post(get_executor(), [l = std::move(listo)]() mutable { std::move(l)(vencida(), 0); });
  io_->enviar_archivo(fd, desde, cuenta, envolver(std::move(listo)));
}

std::unique_ptr<Flujo> Vigilada::soltar() {
  // Cleared first: a timer wait already queued must not close the stream's new owner's connection.
  e_->io = nullptr;
  tcp_ = nullptr;
  reloj_->cancel();
  return std::move(io_);
}

}  // namespace keldo_red::vigia
