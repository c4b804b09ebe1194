// What the store tests share: keys by number, an opened store, and a file layer that fails on cue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/blake3.hpp"
#include "base/prueba.hpp"
#include "dorsk_store/paquetes/paquetes.hpp"

namespace dorsk_store::paquetes::prueba {

inline Clave clave(std::uint64_t i) { return base::blake3::hash(base::vista(std::to_string(i))); }

inline base::Bytes bytes(std::string_view t) { return base::Bytes(t.begin(), t.end()); }

// Incompressible bytes, the same for the same seed.
inline base::Bytes ruido(std::size_t n, std::uint32_t semilla) {
  base::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>((semilla = semilla * 1103515245 + 12345) >> 16);
  return b;
}

inline std::shared_ptr<Paquetes> abrir(const std::filesystem::path& dir, Opciones o = {}) {
  auto p = Paquetes::abrir(dir, std::move(o));
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : mensaje(p.error()));
  return p.ok() ? *p : nullptr;
}

inline base::Bytes leer(const Paquetes& p, const Clave& k) {
  auto v = p.leer_hondo(k);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : mensaje(v.error()));
  return v.ok() && *v ? **v : base::Bytes{};
}

// Fails the chosen calls with EIO while armed.
class CapaFallida : public CapaArchivos {
 public:
  std::atomic<bool> falla_escribir{false}, falla_truncar{false}, falla_sincronizar{false};
  ssize_t escribir(int fd, const void* d, std::size_t n) override {
    if (falla_escribir) return errno = EIO, -1;
    return CapaArchivos::escribir(fd, d, n);
  }
  int truncar(int fd, off_t largo) override {
    if (falla_truncar) return errno = EIO, -1;
    return CapaArchivos::truncar(fd, largo);
  }
  int sincronizar(int fd) override {
    if (falla_sincronizar) return errno = EIO, -1;
    return CapaArchivos::sincronizar(fd);
  }
};

}  // namespace dorsk_store::paquetes::prueba
