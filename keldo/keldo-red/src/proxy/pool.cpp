#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "base/copia_de_hilo.hpp"
#include "base/texto_hash.hpp"
#include "enlace.hpp"
#include "tuneles.hpp"

namespace keldo_red::reenviar {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kOciososPorDestino = 64;

// The execution context a socket belongs to.
asio::execution_context& contexto_de(motor::Socket& s) {
  return asio::query(s.get_executor(), asio::execution::context);
}

// Closes and frees, right here.
void cerrar_ya(Enlace* e) {
  boost::system::error_code ignorado;
  e->socket.close(ignorado);
  delete e;
}

}  // namespace

void CerrarEnlace::operator()(Enlace* e) const noexcept {
  if (!e) return;
  // On the socket's own loop it closes at once; from elsewhere the closing goes there. A closing
  // that never runs (its loop is gone) frees the connection when its loop drops it.
  if (motor::bucle_actual() == &contexto_de(e->socket)) return cerrar_ya(e);
  asio::post(e->socket.get_executor(), [e = std::unique_ptr<Enlace, void (*)(Enlace*)>(e, cerrar_ya)]() mutable {
    cerrar_ya(e.release());
  });
}

namespace {

// The idle connections one pool keeps on one event loop, where their sockets belong. Its lock is
// taken by that loop alone but for `Pool::cerrar` and the loop's end.
struct Cubeta {
  std::mutex m;
  bool cerrada = false;  // the loop is ending: nothing is kept any more
  base::MapaTexto<std::vector<EnlacePtr>> ociosos;
};

// Each loop's record of the buckets on it: when the loop's context goes, it closes what they still
// keep while the loop's reactor is there, so that no idle socket outlives the loop it belongs to
// (a pool may: a test or a late answer can hold its serving state).
class Cubetas final : public asio::execution_context::service {
 public:
  using key_type = Cubetas;
  static inline asio::execution_context::id id;

  explicit Cubetas(asio::execution_context& c) : service(c) {}

  // Pool `pool`'s bucket here; `nueva` when it was made now, for the pool to hold.
  std::shared_ptr<Cubeta> de(uint64_t pool, bool& nueva) {
    std::lock_guard l(m_);
    if (terminado_) {
      // The loop is ending: a bucket that keeps nothing.
      nueva = false;
      auto c = std::make_shared<Cubeta>();
      c->cerrada = true;
      return c;
    }
    auto c = cubetas_[pool].lock();
    nueva = !c;
    if (!c) {
      std::erase_if(cubetas_, [](const auto& par) { return par.second.expired(); });
      c = std::make_shared<Cubeta>();
      cubetas_[pool] = c;
    }
    return c;
  }

 private:
  void shutdown() override {
    std::unordered_map<uint64_t, std::weak_ptr<Cubeta>> todas;
    {
      std::lock_guard l(m_);
      terminado_ = true;
      todas.swap(cubetas_);
    }
    for (auto& [pool, debil] : todas) {
      const auto c = debil.lock();
      if (!c) continue;
      base::MapaTexto<std::vector<EnlacePtr>> ociosos;
      {
        std::lock_guard l(c->m);
        c->cerrada = true;
        ociosos.swap(c->ociosos);
      }
      for (auto& [destino, lista] : ociosos)
        for (auto& e : lista) cerrar_ya(e.release());
    }
  }

  std::mutex m_;
  bool terminado_ = false;
  std::unordered_map<uint64_t, std::weak_ptr<Cubeta>> cubetas_;
};

std::atomic<uint64_t> siguiente_pool{0};

}  // namespace

struct Pool::Impl {
  const uint64_t numero = ++siguiente_pool;
  std::mutex m;  // for `cubetas` alone
  std::vector<std::shared_ptr<Cubeta>> cubetas;

  // This pool's bucket on `contexto`. The one a thread used last is found again without the
  // context's service registry and the bucket map, each behind a lock: a loop lends and takes
  // back on every request, nearly always in the one pool of the serving state.
  std::shared_ptr<Cubeta> en(asio::execution_context& contexto) {
    struct Ultima {
      uint64_t pool = 0;
      asio::execution_context* contexto = nullptr;
      std::weak_ptr<Cubeta> cubeta;
    };
    thread_local Ultima ultima;
    if (ultima.pool == numero && ultima.contexto == &contexto)
      if (auto c = ultima.cubeta.lock()) return c;
    bool nueva = false;
    auto c = asio::use_service<Cubetas>(contexto).de(numero, nueva);
    if (nueva) {
      std::lock_guard l(m);
      cubetas.push_back(c);
    }
    ultima = Ultima{numero, &contexto, c};
    return c;
  }
};

Pool::Pool() : impl_(std::make_unique<Impl>()) {}
Pool::~Pool() = default;

EnlacePtr Pool::tomar(std::string_view destino, bool sondear) {
  // Only a connection of the loop the exchange runs on will do; off the loops, the runtime's.
  const auto c = impl_->en(motor::contexto());
  std::vector<EnlacePtr> cerrados;  // closed outside the lock
  EnlacePtr hallado;
  {
    std::lock_guard l(c->m);
    auto it = c->ociosos.find(destino);
    if (it == c->ociosos.end()) return nullptr;
    auto& lista = it->second;
    while (!lista.empty()) {
      EnlacePtr e = std::move(lista.back());
      lista.pop_back();
      if (e->despertar(sondear)) {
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
  const auto c = impl_->en(contexto_de(enlace->socket));
  enlace->reposar();  // before the lock: no socket work under it
  std::lock_guard l(c->m);
  if (c->cerrada) return;  // dropped: its loop is ending
  auto it = c->ociosos.find(destino);
  if (it == c->ociosos.end()) it = c->ociosos.emplace(std::move(destino), std::vector<EnlacePtr>()).first;
  auto& lista = it->second;
  if (lista.size() < kOciososPorDestino) lista.push_back(std::move(enlace));
}

void Pool::cerrar() {
  std::vector<std::shared_ptr<Cubeta>> cubetas;
  {
    std::lock_guard l(impl_->m);
    cubetas = impl_->cubetas;
  }
  for (const auto& c : cubetas) {
    base::MapaTexto<std::vector<EnlacePtr>> todos;
    std::lock_guard l(c->m);
    todos.swap(c->ociosos);
  }
}

struct Repartidor::Impl {
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  std::atomic<std::size_t> cursor{0};
  std::atomic<bool> contar{false};
  mutable std::mutex m;
  base::MapaTexto<uint64_t> en_vuelo;
};

Repartidor::Repartidor() : impl_(std::make_shared<Impl>()) {}

Orden Repartidor::orden(std::span<const std::string> destinos, keldo_core::modelo::Reparto reparto) const {
  const std::size_t n = destinos.size();
  if (n == 0) return {};
  std::size_t inicio = 0;
  switch (reparto) {
    case keldo_core::modelo::Reparto::First:
      break;
    case keldo_core::modelo::Reparto::RoundRobin:
      inicio = impl_->cursor.fetch_add(1) % n;
      break;
    case keldo_core::modelo::Reparto::LeastConn: {
      // Read before written: the flag's line stays shared once it is set.
      if (!impl_->contar.load(std::memory_order_relaxed)) impl_->contar.store(true, std::memory_order_relaxed);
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
  return {destinos, inicio};
}

bool Repartidor::entra(std::string_view destino) const {
  if (!impl_->contar.load(std::memory_order_relaxed)) return false;
  std::lock_guard l(impl_->m);
  auto it = impl_->en_vuelo.find(destino);
  if (it == impl_->en_vuelo.end()) it = impl_->en_vuelo.emplace(destino, 0).first;
  ++it->second;
  return true;
}

void Repartidor::sale(std::string_view destino) const {
  std::lock_guard l(impl_->m);
  auto it = impl_->en_vuelo.find(destino);
  if (it != impl_->en_vuelo.end() && it->second > 0) --it->second;
}

uint64_t Repartidor::en_vuelo(std::string_view destino) const {
  std::lock_guard l(impl_->m);
  auto it = impl_->en_vuelo.find(destino);
  return it == impl_->en_vuelo.end() ? 0 : it->second;
}

const std::shared_ptr<Pool>& Repartidor::pool() const { return impl_->pool; }

Repartidor Repartidor::de_este_hilo() const { return Repartidor(base::copia_de_hilo(impl_)); }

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
