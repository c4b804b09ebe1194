#include "en_memoria.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace keldo_red::archivos::en_memoria {
namespace {

// Above any kernel tick (10 ms at HZ=100), so a later write's change time differs.
constexpr long kMargenNs = 50'000'000;
// Whole-second timestamps may come from a file system that keeps seconds (or two) alone.
constexpr time_t kMargenSegundos = 3;

// A kept version's bytes with its mark; the hand clears the mark, a find sets it.
struct Pieza {
  base::Bytes bytes;
  // A new version stays past the hand only if asked for again first: files read once go first.
  mutable std::atomic<bool> usada{false};
  explicit Pieza(base::VistaBytes b) : bytes(b.begin(), b.end()) {}
};

// Written only when it changes, so hits on one hot file do not pass its line between cores.
void marcar(const Pieza& p) {
  if (!p.usada.load(std::memory_order_relaxed)) p.usada.store(true, std::memory_order_relaxed);
}

struct HashVersion {
  std::size_t operator()(const Version& v) const noexcept {
    std::uint64_t h = v.nodo * 0x9e3779b97f4a7c15ULL;
    h ^= (static_cast<std::uint64_t>(v.cambiado_ns) + v.tamano) * 0xc2b2ae3d27d4eb4fULL;
    h ^= static_cast<std::uint64_t>(v.cambiado_s) + (v.dispositivo << 32);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

class Memoria {
 public:
  std::shared_ptr<const Pieza> buscar(const Version& v) const {
    std::shared_lock lectura(cerrojo_);
    const auto it = versiones_.find(v);
    if (it == versiones_.end()) return nullptr;
    marcar(*it->second);
    return it->second;
  }

  void guardar(const Version& v, base::VistaBytes b) {
    auto pieza = std::make_shared<const Pieza>(b);
    std::unique_lock escritura(cerrojo_);
    if (versiones_.contains(v)) return;
    while (!anillo_.empty() && (total_ + b.size() > kMaximoTotal || anillo_.size() >= kVersionesMaximas))
      soltar_una();
    total_ += b.size();
    const auto it = versiones_.try_emplace(v, std::move(pieza)).first;
    anillo_.push_back(&it->first);
  }

  // Moves on each time a version is let go.
  std::uint64_t soltadas() const { return soltadas_.load(std::memory_order_acquire); }

  Uso uso() const {
    std::shared_lock lectura(cerrojo_);
    return {versiones_.size(), total_};
  }

 private:
  // The clock: the hand clears the mark of each version used since it last passed and lets go
  // of the first without one. The last version takes the freed place, so the ring stays dense.
  void soltar_una() {
    for (;;) {
      if (mano_ >= anillo_.size()) mano_ = 0;
      const auto it = versiones_.find(*anillo_[mano_]);
      if (it->second->usada.exchange(false, std::memory_order_relaxed)) {
        ++mano_;
        continue;
      }
      total_ -= it->second->bytes.size();
      anillo_[mano_] = anillo_.back();
      anillo_.pop_back();
      versiones_.erase(it);
      soltadas_.fetch_add(1, std::memory_order_release);
      return;
    }
  }

  mutable std::shared_mutex cerrojo_;
  std::unordered_map<Version, std::shared_ptr<const Pieza>, HashVersion> versiones_;
  std::vector<const Version*> anillo_;  // the keys of `versiones_` (nodes never move)
  std::size_t mano_ = 0;
  std::size_t total_ = 0;
  std::atomic<std::uint64_t> soltadas_{0};
};

// Never destroyed: a loop still serving while the process exits may ask it.
Memoria& memoria() {
  static Memoria& m = *new Memoria;
  return m;
}

// Each thread's front of the shared memory: the versions it found lately, so that a hit takes no
// lock and writes no line another thread reads (the shared lock's count and a shared reference
// count would pass between the loops' cores at every request). Its references are counted in a
// block of the thread's own. The front is emptied whenever the memory lets any version go, so
// what it holds past the bound is at most its slots, until the thread's next find.
class Frente {
 public:
  std::shared_ptr<const base::Bytes> buscar(const Version& v) {
    const Memoria& m = memoria();
    if (const std::uint64_t s = m.soltadas(); s != soltadas_) {
      ranuras_.fill({});
      soltadas_ = s;
    }
    Ranura& r = ranuras_[HashVersion{}(v) % kRanuras];
    if (!r.local || !(r.version == v)) {
      auto pieza = m.buscar(v);
      if (!pieza) return nullptr;
      r.version = v;
      // The slot's block is reused when no body still holds it.
      if (r.local && r.local.use_count() == 1) *r.local = std::move(pieza);
      else r.local = std::make_shared<std::shared_ptr<const Pieza>>(std::move(pieza));
    } else {
      marcar(**r.local);
    }
    return std::shared_ptr<const base::Bytes>(r.local, &(*r.local)->bytes);
  }

 private:
  static constexpr std::size_t kRanuras = 64;
  struct Ranura {
    Version version;
    std::shared_ptr<std::shared_ptr<const Pieza>> local;
  };
  std::array<Ranura, kRanuras> ranuras_{};
  std::uint64_t soltadas_ = 0;
};

// `t` is not clearly before `limite`.
bool no_antes(time_t s, long ns, const struct ::timespec& limite) {
  return s > limite.tv_sec || (s == limite.tv_sec && ns >= limite.tv_nsec);
}

bool tiempo_reciente(time_t s, long ns, const struct ::timespec& antes) {
  struct ::timespec limite = antes;
  if (ns == 0) {
    limite.tv_sec -= kMargenSegundos;
  } else if ((limite.tv_nsec -= kMargenNs) < 0) {
    limite.tv_nsec += 1'000'000'000;
    limite.tv_sec -= 1;
  }
  return no_antes(s, ns, limite);
}

}  // namespace

Version Version::de(const struct ::stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec, st.st_ctim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_nsec};
}

bool cabe(const struct ::stat& st) {
  return S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) < kLimitePorArchivo;
}

bool reciente(const Version& v, const struct ::timespec& antes) {
  return tiempo_reciente(static_cast<time_t>(v.modificado_s), static_cast<long>(v.modificado_ns), antes) ||
         tiempo_reciente(static_cast<time_t>(v.cambiado_s), static_cast<long>(v.cambiado_ns), antes);
}

struct ::timespec ahora() {
  struct ::timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

std::shared_ptr<const base::Bytes> buscar(const Version& v) {
  thread_local Frente frente;
  return frente.buscar(v);
}

void ofrecer(const Version& visto, const struct ::timespec& antes, int fd, base::VistaBytes bytes) {
  if (bytes.empty() || bytes.size() != visto.tamano || bytes.size() >= kLimitePorArchivo || reciente(visto, antes))
    return;
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(Version::de(st) == visto)) return;
  memoria().guardar(visto, bytes);
}

Uso uso() { return memoria().uso(); }

}  // namespace keldo_red::archivos::en_memoria
