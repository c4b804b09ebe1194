// The server's memory of client addresses: open connections per address, a token bucket of
// requests per address, strikes within a 60-second window, and bans. One `Topes` lives for the
// whole process and survives configuration reloads; the thresholds are arguments of every
// call, so a reload changes them without touching counts, buckets, strikes or bans. Nothing is
// read back from disk: the ban list file is written for outside consumers only.
//
// Thread-safe: four tables, each behind its own mutex; no call holds two of them at once.
// Addresses come as the callers computed them: the peer with an IPv4-mapped IPv6 address
// turned into IPv4, or the real client address the request handler worked out.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/archivo.hpp"
#include "base/resultado.hpp"

namespace keldo_red::topes {

// An IPv4 address (first four octets) or an IPv6 address; the same shape as the
// configuration's address type, so one can stand for the other.
struct Ip {
  bool v6 = false;
  std::array<uint8_t, 16> octetos{};

  static std::optional<Ip> leer(std::string_view texto);  // dotted decimal or RFC 4291
  std::string texto() const;  // dotted decimal, or RFC 5952 (compressed, lower case)
  // IPv4 before IPv6, each family in numeric order of its bytes.
  auto operator<=>(const Ip&) const = default;
};

// The clocks `Topes` reads: monotonic for buckets and strike windows, wall clock for bans.
class Reloj {
 public:
  virtual ~Reloj() = default;
  virtual std::chrono::steady_clock::time_point monotono() const = 0;
  virtual std::chrono::system_clock::time_point pared() const = 0;
};

// One active ban, as listed.
struct Castigo {
  Ip ip;
  uint64_t fin;  // whole Unix seconds (0 before 1970)
  auto operator<=>(const Castigo&) const = default;
};

class Conexion;

// The length of a ban from the configured `ban_secs`. `choque` lengthens a ban shorter than
// one second to one second and shortens one longer than 100 years to 100 years.
std::chrono::seconds duracion_de_castigo(uint64_t ban_secs);

class Topes {
 public:
  // A new shared `Topes` with empty tables, on the system clocks unless given others.
  static std::shared_ptr<Topes> nuevo(std::shared_ptr<const Reloj> reloj = nullptr);

  // Admits one more connection of `ip` when fewer than `max` are open (0 admits all). The
  // guard gives the slot back when dropped; its holder keeps it for the connection's life.
  static std::optional<Conexion> conectar(const std::shared_ptr<Topes>& topes, const Ip& ip, uint32_t max);

  // Whether one more request of `ip` may pass now: `rate` per second, bursts of 2 × `rate`
  // (0: always, and no bucket is kept). A refused request costs no token.
  bool pedido(const Ip& ip, uint32_t rate);

  // Records one strike; true when it banned `ip` for `duracion`. `ban_after` strikes within
  // one 60-second window ban (0: never). Strikes during a ban do not count.
  bool choque(const Ip& ip, uint32_t ban_after, std::chrono::seconds duracion);

  // Whether `ip` is banned now; an expired ban is forgotten here.
  bool castigada(const Ip& ip);

  // The active bans, sorted by address then end; expired ones are forgotten.
  std::vector<Castigo> lista();

  // Replaces `ruta` atomically with the active bans, one line each: "{address} {end}\n".
  // Blocking: run it on the blocking pool. Concurrent writers each write a complete listing.
  base::Resultado<void, base::ErrorSistema> escribir_lista(const std::filesystem::path& ruta);

 private:
  friend class Conexion;
  explicit Topes(std::shared_ptr<const Reloj> reloj);
  void soltar(const Ip& ip);

  struct HashIp {
    uint64_t semilla;
    size_t operator()(const Ip& ip) const noexcept;
  };
  template <class V>
  using Tabla = std::unordered_map<Ip, V, HashIp>;
  struct Cubeta {
    double fichas;
    std::chrono::steady_clock::time_point recarga;
  };
  struct Choques {
    uint32_t cuenta;
    std::chrono::steady_clock::time_point inicio;
  };

  std::shared_ptr<const Reloj> reloj_;
  std::mutex m_cubetas_, m_conexiones_, m_choques_, m_castigos_;
  Tabla<Cubeta> cubetas_;
  Tabla<uint32_t> conexiones_;
  Tabla<Choques> choques_;
  Tabla<std::chrono::system_clock::time_point> castigos_;
  // The size of `castigos_`, written under its lock: with no address banned, the check every
  // request makes takes no lock.
  std::atomic<std::size_t> n_castigos_{0};
};

// The slot of one admitted connection; dropping it gives the slot back. Move-only.
class Conexion {
 public:
  Conexion(Conexion&& otra) noexcept = default;
  Conexion& operator=(Conexion&& otra) noexcept;
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;
  ~Conexion();

  const Ip& ip() const { return ip_; }

 private:
  friend class Topes;
  Conexion(std::shared_ptr<Topes> topes, const Ip& ip) : topes_(std::move(topes)), ip_(ip) {}
  std::shared_ptr<Topes> topes_;
  Ip ip_;
};

}  // namespace keldo_red::topes
