// The sign-in throttle. Each attempt counts under three keys: the typed name from this
// address, the address under any name, and the typed name from anywhere. After 3 failures of
// a key its penalty is 2^(n-3) seconds from the last failure (at most 256 s). The first two
// keys refuse an attempt within their penalty; the name from anywhere only delays the check,
// and never by more than `kDemoraNombre`: guesses spread over many addresses are slowed, yet
// failures from elsewhere never keep the right password from a fresh address out for longer.
// An attempt is counted before its password is checked (`tomar`) and a success forgets its
// keys (`exito`), so each refusing key lets at most one check through per penalty, however
// many attempts arrive together. Keys are 32-byte hashes whatever the name's length, and the
// table holds at most `maximo` of them (under 200 bytes each, 20 MB at the default): when full, the key whose last
// failure is oldest leaves first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pelmo_panel/hash_clave.hpp"

namespace pelmo_panel::auth {

using Reloj = std::function<std::chrono::steady_clock::time_point()>;

class Tope {
 public:
  static constexpr std::size_t kMaximo = 100000;
  static constexpr std::chrono::milliseconds kDemoraNombre{2000};

  // What an attempt may do: refused for `espera` whole seconds (rounded up, nothing counted),
  // or counted and checked after `demora`.
  struct Turno {
    std::uint64_t espera = 0;
    std::chrono::milliseconds demora{0};
    bool operator==(const Turno&) const = default;
  };

  explicit Tope(Reloj reloj = [] { return std::chrono::steady_clock::now(); }, std::size_t maximo = kMaximo);

  Turno tomar(std::string_view nombre, std::string_view ip);
  void exito(std::string_view nombre, std::string_view ip);
  std::size_t claves() const;

 private:
  struct Cuenta {
    std::uint32_t n = 0;
    std::chrono::steady_clock::time_point ultima;
    std::list<const std::string*>::iterator lugar;  // in `orden_`
  };
  void contar(std::string clave, std::chrono::steady_clock::time_point ahora);
  std::chrono::milliseconds resto(const std::string& clave, std::chrono::steady_clock::time_point ahora) const;

  Reloj reloj_;
  std::size_t maximo_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Cuenta, HashClave, std::equal_to<>> tabla_;
  std::list<const std::string*> orden_;  // the table's keys by last failure, oldest first
};

}  // namespace pelmo_panel::auth
