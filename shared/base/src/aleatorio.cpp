#include "base/aleatorio.hpp"

#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/chacha20.hpp"

namespace base {

void llenar_aleatorio(std::span<std::uint8_t> destino) {
  std::size_t leidos = 0;
  while (leidos < destino.size()) {
    ssize_t n = ::getrandom(destino.data() + leidos, destino.size() - leidos, 0);
    if (n > 0) {
      leidos += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // Without randomness no key or nonce is safe to hand out.
      std::abort();
    }
  }
}

namespace {

constexpr std::size_t kBloques = 16;
constexpr std::uint32_t kTandasPorSemilla = 256;
constexpr auto kVidaSemilla = std::chrono::seconds(60);

// A thread's stream. It lives in a page of its own that the kernel hands a forked child zeroed
// (MADV_WIPEONFORK), so that the child finds it unseeded instead of repeating its parent's bytes.
struct Fuente {
  chacha20::Llave llave;
  // Keystream made at the last refill; its first bytes became the key, and every byte taken
  // is zeroed at once.
  std::array<std::uint8_t, 64 * kBloques> reserva;
  std::uint32_t pos;
  std::uint32_t tandas;  // refills since the key came from the operating system
  std::chrono::steady_clock::rep sembrada;
  bool lista;  // false on a new or wiped page
};

struct Pagina {
  Fuente* fuente = nullptr;
  bool probada = false;
  ~Pagina() {
    if (!fuente) return;
    ::explicit_bzero(fuente, sizeof(Fuente));
    ::munmap(fuente, sizeof(Fuente));
  }
};

Fuente* fuente_del_hilo() {
  thread_local Pagina pagina;
  if (pagina.probada) return pagina.fuente;
  pagina.probada = true;
  void* p = ::mmap(nullptr, sizeof(Fuente), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (::madvise(p, sizeof(Fuente), MADV_WIPEONFORK) != 0) {
    ::munmap(p, sizeof(Fuente));
    return nullptr;
  }
  pagina.fuente = static_cast<Fuente*>(p);  // zeroed by mmap: not yet seeded
  return pagina.fuente;
}

void recargar(Fuente& f) {
  const auto ahora = std::chrono::steady_clock::now().time_since_epoch();
  if (!f.lista || f.tandas >= kTandasPorSemilla ||
      ahora - std::chrono::steady_clock::duration(f.sembrada) >= kVidaSemilla) {
    llenar_aleatorio(f.llave);
    f.tandas = 0;
    f.sembrada = ahora.count();
    f.lista = true;
  }
  // One key, one nonce, counters from zero: each key makes a single run of blocks.
  constexpr chacha20::Nonce kNonce{};
  for (std::uint32_t i = 0; i < kBloques; ++i)
    chacha20::bloque(f.llave, i, kNonce, std::span<std::uint8_t, 64>(f.reserva.data() + 64 * i, 64));
  std::memcpy(f.llave.data(), f.reserva.data(), f.llave.size());
  ::explicit_bzero(f.reserva.data(), f.llave.size());
  f.pos = static_cast<std::uint32_t>(f.llave.size());
  ++f.tandas;
}

}  // namespace

void llenar_aleatorio_rapido(std::span<std::uint8_t> destino) {
  Fuente* f = fuente_del_hilo();
  if (!f) return llenar_aleatorio(destino);
  while (!destino.empty()) {
    if (!f->lista || f->pos == f->reserva.size()) recargar(*f);
    const std::size_t n = std::min(destino.size(), f->reserva.size() - f->pos);
    std::memcpy(destino.data(), f->reserva.data() + f->pos, n);
    ::explicit_bzero(f->reserva.data() + f->pos, n);
    f->pos += static_cast<std::uint32_t>(n);
    destino = destino.subspan(n);
  }
}

}  // namespace base
