/*
 * Passes body chunks from the connection to a reader through a queue guarded by one mutex. The
 * connection pushes, ends or fails the body, waking a reader that registered itself; the reader
 * polls, and notifies the connection when it has consumed bytes or starts to wait. Wakes and
 * notices run after the lock is released, so they may call back in here without deadlock.
 */
#include "buzon.hpp"

namespace keldo_red::servir {

namespace {
void despertar(cuerpo::Despertador* d) {
  if (d) d->despertar();
}
}  // namespace

class Buzon::Lector final : public cuerpo::Fuente {
 public:
  explicit Lector(std::shared_ptr<Buzon> b) : b_(std::move(b)) {}
  ~Lector() override {
    {
      std::lock_guard l(b_->m_);
      b_->abandonado_ = true;
      b_->despertador_ = nullptr;
    }
    b_->avisar_();
  }

  cuerpo::Paso sondear(cuerpo::Despertador& d) override {
    bool avisar = false;
    cuerpo::Paso p = cuerpo::Paso::pendiente();
    {
      std::lock_guard l(b_->m_);
      // A chunk counts as consumed on the poll after the one that delivered it: with 10 and 5
      // bytes queued, the first poll leaves `consumido_` at 0, the second makes it 10.
      if (!b_->entregado_.empty()) {
        b_->consumido_ += b_->entregado_.size();
        b_->entregado_.clear();
        avisar = true;
      }
      b_->despertador_ = nullptr;
      if (!b_->trozos_.empty()) {
        b_->entregado_ = std::move(b_->trozos_.front());
        b_->trozos_.pop_front();
        b_->en_cola_ -= b_->entregado_.size();
        b_->espera_ = false;
        p = cuerpo::Paso::de_datos(b_->entregado_);
      } else if (b_->error_) {
        // Reached once the queue is drained; the error is given once, and later polls report the
        // end.
        p = cuerpo::Paso::de_fallo(std::exchange(b_->error_, {}));
        b_->fin_ = true;
      } else if (b_->fin_) {
        p = cuerpo::Paso::fin();
      } else {
        b_->despertador_ = &d;
        avisar = avisar || !b_->espera_;
        b_->espera_ = true;
      }
    }
    if (avisar) b_->avisar_();
    return p;
  }

  bool terminado() const override {
    std::lock_guard l(b_->m_);
    return b_->fin_ && b_->trozos_.empty() && !b_->error_;
  }

  cuerpo::Medida medida() const override {
    if (b_->largo_) return {*b_->largo_, b_->largo_};
    return {};
  }

 private:
  std::shared_ptr<Buzon> b_;
};

cuerpo::Cuerpo Buzon::cuerpo(std::shared_ptr<Buzon> b) {
  if (b->largo_ == 0) return cuerpo::vacio();
  return cuerpo::hacer<Lector>(std::move(b));
}

void Buzon::empujar(base::Bytes trozo) {
  if (trozo.empty()) return;
  cuerpo::Despertador* d;
  {
    std::lock_guard l(m_);
    en_cola_ += trozo.size();
    trozos_.push_back(std::move(trozo));
    d = std::exchange(despertador_, nullptr);
  }
  despertar(d);
}

void Buzon::terminar() {
  cuerpo::Despertador* d;
  {
    std::lock_guard l(m_);
    fin_ = true;
    d = std::exchange(despertador_, nullptr);
  }
  despertar(d);
}

void Buzon::fallar(std::error_code e) {
  cuerpo::Despertador* d;
  {
    std::lock_guard l(m_);
    // A body already ended stays so, even when its `Toma` is dropped afterwards.
    if (fin_) return;
    error_ = e;
    d = std::exchange(despertador_, nullptr);
  }
  despertar(d);
}

bool Buzon::espera() {
  std::lock_guard l(m_);
  // `espera_` stays set until a poll takes a chunk, so the queue is checked too.
  return espera_ && trozos_.empty();
}

bool Buzon::abandonado() {
  std::lock_guard l(m_);
  return abandonado_;
}

uint64_t Buzon::tomar_consumido() {
  std::lock_guard l(m_);
  return std::exchange(consumido_, 0);
}

std::size_t Buzon::en_cola() {
  std::lock_guard l(m_);
  return en_cola_;
}

}  // namespace keldo_red::servir
