// The sign-in throttle: failures counted under the typed name ("u:{name}") and under the client
// address ("ip:{address}"); after 3 failures of either key the next attempt waits 2^(n-3)
// seconds from the last failure, at most 256 s. Only a success of that name or address clears
// its key. The table is bounded: when full, the key whose last failure is oldest leaves first,
// so a flood of made-up names cannot grow the process without end.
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

  explicit Tope(Reloj reloj = [] { return std::chrono::steady_clock::now(); }, std::size_t maximo = kMaximo);

  // Whole seconds still to wait (rounded up from milliseconds), 0 when the attempt may go on.
  std::uint64_t espera(std::string_view nombre, std::string_view ip) const;
  void fallo(std::string_view nombre, std::string_view ip);
  void exito(std::string_view nombre, std::string_view ip);
  std::size_t claves() const;

 private:
  struct Cuenta {
    std::uint32_t n = 0;
    std::chrono::steady_clock::time_point ultima;
    std::list<std::string>::iterator lugar;  // in `orden`
  };
  void fallo_de(std::string clave, std::chrono::steady_clock::time_point ahora);
  std::uint64_t espera_de(const std::string& clave, std::chrono::steady_clock::time_point ahora) const;

  Reloj reloj_;
  std::size_t maximo_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Cuenta, HashClave, std::equal_to<>> tabla_;
  std::list<std::string> orden_;  // keys by last failure, oldest first
};

}  // namespace pelmo_panel::auth
