#include "biblioteca.hpp"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <array>
#include <mutex>
#include <vector>

namespace keldo_red::tls {

namespace {

struct Huecos {
  std::mutex m;
  // Contexts stay for good: the certificate contexts made in them may outlive the thread.
  std::array<OSSL_LIB_CTX*, kBibliotecas> ctx{};
  std::vector<std::size_t> libres;
  std::size_t usados = 0;
};

Huecos& huecos() {
  static auto* h = new Huecos;  // never destroyed: threads may end after static destructors ran
  return *h;
}

// A thread's slot, given back when the thread ends.
struct Propio {
  std::optional<Biblioteca> b;
  bool pedido = false;
  ~Propio() {
    if (!b) return;
    auto& h = huecos();
    std::lock_guard l(h.m);
    h.libres.push_back(b->hueco);
  }
};

std::optional<Biblioteca> tomar() {
  auto& h = huecos();
  std::lock_guard l(h.m);
  std::size_t n;
  if (!h.libres.empty()) {
    n = h.libres.back();
    h.libres.pop_back();
  } else if (h.usados < kBibliotecas) {
    n = h.usados++;
  } else {
    return std::nullopt;
  }
  if (!h.ctx[n]) {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx || !OSSL_PROVIDER_load(ctx, "default")) {
      OSSL_LIB_CTX_free(ctx);
      h.libres.push_back(n);
      return std::nullopt;
    }
    h.ctx[n] = ctx;
  }
  return Biblioteca{n, h.ctx[n]};
}

}  // namespace

std::optional<Biblioteca> biblioteca_de_hilo() {
  thread_local Propio propio;
  if (!propio.pedido) {
    propio.pedido = true;
    propio.b = tomar();
  }
  return propio.b;
}

}  // namespace keldo_red::tls
