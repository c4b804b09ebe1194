#include "markdown/arena.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pelmo_proyectar::markdown {
namespace {

constexpr std::size_t kAlineacion = 16;
constexpr std::size_t kCabecera = kAlineacion;  // holds the allocation's size, keeps alignment
constexpr std::size_t kBloque = 256 * 1024;
constexpr std::size_t kBloquesGuardados = 4;

struct Liberar {
  void operator()(std::byte* p) const { std::free(p); }
};

struct Bloque {
  std::unique_ptr<std::byte, Liberar> datos;
  std::size_t tam;
};

struct Arena {
  std::vector<Bloque> bloques;
  std::size_t actual = 0;       // index of the block being filled
  std::size_t usado = 0;        // bytes used in it
  std::byte* ultima = nullptr;  // the latest allocation, which may grow in place
  int usos = 0;

  void* reservar(std::size_t tam) {
    std::size_t total = kCabecera + (tam + kAlineacion - 1) / kAlineacion * kAlineacion;
    while (actual < bloques.size() && usado + total > bloques[actual].tam) {
      ++actual;
      usado = 0;
    }
    if (actual == bloques.size()) {
      std::size_t tam_bloque = std::max(kBloque, total);
      auto* datos = static_cast<std::byte*>(std::malloc(tam_bloque));
      if (!datos) std::abort();
      bloques.push_back({std::unique_ptr<std::byte, Liberar>(datos), tam_bloque});
      usado = 0;
    }
    std::byte* p = bloques[actual].datos.get() + usado;
    usado += total;
    std::memcpy(p, &tam, sizeof tam);
    ultima = p + kCabecera;
    return ultima;
  }

  static std::size_t tam_de(void* p) {
    std::size_t tam;
    std::memcpy(&tam, static_cast<std::byte*>(p) - kCabecera, sizeof tam);
    return tam;
  }

  void* ampliar(void* p, std::size_t tam) {
    if (!p) return reservar(tam);
    std::size_t viejo = tam_de(p);
    if (tam <= viejo) return p;
    // The latest allocation grows where it is when its block has room.
    if (p == ultima) {
      std::size_t inicio =
          static_cast<std::size_t>(static_cast<std::byte*>(p) - kCabecera - bloques[actual].datos.get());
      std::size_t total = kCabecera + (tam + kAlineacion - 1) / kAlineacion * kAlineacion;
      if (inicio + total <= bloques[actual].tam) {
        usado = inicio + total;
        std::memcpy(static_cast<std::byte*>(p) - kCabecera, &tam, sizeof tam);
        return p;
      }
    }
    void* nuevo = reservar(tam);
    std::memcpy(nuevo, p, viejo);
    return nuevo;
  }

  // Keeps a few ordinary blocks for the next document; outsized ones go back at once.
  void vaciar() {
    std::erase_if(bloques, [](const Bloque& b) { return b.tam > kBloque; });
    if (bloques.size() > kBloquesGuardados) bloques.resize(kBloquesGuardados);
    actual = 0;
    usado = 0;
    ultima = nullptr;
  }
};

thread_local Arena arena;

// cmark's own allocator aborts when memory runs out; so does this one (no exception may cross
// cmark's C frames).
void* calloc_arena(std::size_t n, std::size_t tam) {
  if (tam != 0 && n > SIZE_MAX / tam) std::abort();
  void* p = arena.reservar(n * tam);
  std::memset(p, 0, n * tam);
  return p;
}
void* realloc_arena(void* p, std::size_t tam) { return arena.ampliar(p, tam); }
void free_arena(void*) {}

cmark_mem memoria{calloc_arena, realloc_arena, free_arena};

}  // namespace

cmark_mem* memoria_del_hilo() { return &memoria; }

Uso::Uso() { ++arena.usos; }

Uso::~Uso() {
  if (--arena.usos == 0) arena.vaciar();
}

}  // namespace pelmo_proyectar::markdown
