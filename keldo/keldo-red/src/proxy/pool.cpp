#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "enlace.hpp"
#include "tuneles.hpp"

namespace keldo_red::reenviar {

namespace {
constexpr std::size_t kOciososPorDestino = 64;
}

void CerrarEnlace::operator()(Enlace* e) const noexcept {
  if (!e) return;
  // Closing belongs on the runtime: the socket may have been used from any of its threads.
  boost::asio::post(motor::contexto(), [e] {
    boost::system::error_code ignorado;
    e->socket.close(ignorado);
    delete e;
  });
}

struct Pool::Impl {
  std::mutex m;
  std::unordered_map<std::string, std::vector<EnlacePtr>> ociosos;
};

Pool::Pool() : impl_(std::make_unique<Impl>()) {}
Pool::~Pool() = default;

EnlacePtr Pool::tomar(std::string_view destino) {
  std::vector<EnlacePtr> cerrados;  // closed outside the lock
  EnlacePtr hallado;
  {
    std::lock_guard l(impl_->m);
    auto it = impl_->ociosos.find(std::string(destino));
    if (it == impl_->ociosos.end()) return nullptr;
    auto& lista = it->second;
    while (!lista.empty()) {
      EnlacePtr e = std::move(lista.back());
      lista.pop_back();
      if (e->reutilizable()) {
        hallado = std::move(e);
        break;
      }
      cerrados.push_back(std::move(e));
    }
  }
  return hallado;
}

void Pool::devolver(std::string destino, EnlacePtr enlace) {
  if (!enlace) return;
  std::lock_guard l(impl_->m);
  auto& lista = impl_->ociosos[std::move(destino)];
  if (lista.size() < kOciososPorDestino) lista.push_back(std::move(enlace));
}

void Pool::cerrar() {
  std::unordered_map<std::string, std::vector<EnlacePtr>> todos;
  std::lock_guard l(impl_->m);
  todos.swap(impl_->ociosos);
}

struct Repartidor::Impl {
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  std::atomic<std::size_t> cursor{0};
  mutable std::mutex m;
  std::unordered_map<std::string, uint64_t> en_vuelo;
};

Repartidor::Repartidor() : impl_(std::make_shared<Impl>()) {}

std::vector<std::string_view> Repartidor::orden(std::span<const std::string> destinos,
                                                keldo_core::modelo::Reparto reparto) const {
  const std::size_t n = destinos.size();
  std::vector<std::string_view> r;
  if (n == 0) return r;
  std::size_t inicio = 0;
  switch (reparto) {
    case keldo_core::modelo::Reparto::First:
      break;
    case keldo_core::modelo::Reparto::RoundRobin:
      inicio = impl_->cursor.fetch_add(1) % n;
      break;
    case keldo_core::modelo::Reparto::LeastConn: {
      std::lock_guard l(impl_->m);
      uint64_t menor = UINT64_MAX;
      for (std::size_t i = 0; i < n; ++i) {
        auto it = impl_->en_vuelo.find(destinos[i]);
        const uint64_t c = it == impl_->en_vuelo.end() ? 0 : it->second;
        if (c < menor) {
          menor = c;
          inicio = i;
        }
      }
      break;
    }
  }
  r.reserve(n);
  for (std::size_t k = 0; k < n; ++k) r.push_back(destinos[(inicio + k) % n]);
  return r;
}

void Repartidor::entra(std::string_view destino) const {
  std::lock_guard l(impl_->m);
  ++impl_->en_vuelo[std::string(destino)];
}

void Repartidor::sale(std::string_view destino) const {
  std::lock_guard l(impl_->m);
  auto it = impl_->en_vuelo.find(std::string(destino));
  if (it != impl_->en_vuelo.end() && it->second > 0) --it->second;
}

uint64_t Repartidor::en_vuelo(std::string_view destino) const {
  std::lock_guard l(impl_->m);
  auto it = impl_->en_vuelo.find(std::string(destino));
  return it == impl_->en_vuelo.end() ? 0 : it->second;
}

const std::shared_ptr<Pool>& Repartidor::pool() const { return impl_->pool; }

Tuneles::Tuneles() : impl_(std::make_unique<Impl>()) {}
Tuneles::~Tuneles() = default;

void Tuneles::cerrar(std::chrono::steady_clock::time_point hasta) {
  std::unique_lock l(impl_->m);
  impl_->cv.wait_until(l, hasta, [this] { return impl_->vivos.empty(); });
  for (auto& [id, cerrar] : impl_->vivos) cerrar();
}

void Tuneles::terminar() {
  std::unique_lock l(impl_->m);
  impl_->terminado = true;
  for (auto& [id, cerrar] : impl_->vivos) cerrar();
  impl_->cv.wait(l, [this] { return impl_->vivos.empty(); });
}

std::size_t Tuneles::vivos() {
  std::lock_guard l(impl_->m);
  return impl_->vivos.size();
}

uint64_t Tuneles::Impl::alta(std::function<void()> cerrar) {
  std::lock_guard l(m);
  if (terminado) return 0;
  vivos.emplace(++siguiente, std::move(cerrar));
  return siguiente;
}

void Tuneles::Impl::baja(uint64_t id) {
  std::lock_guard l(m);
  vivos.erase(id);
  if (vivos.empty()) cv.notify_all();
}

}  // namespace keldo_red::reenviar
