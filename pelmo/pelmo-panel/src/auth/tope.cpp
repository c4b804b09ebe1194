/*
 * Slows down repeated sign-in attempts. Each attempt is counted under three keys: name with
 * address, address alone, and name alone. The first two can refuse the attempt, while the name
 * alone only adds a bounded delay, so strangers cannot lock a user out from elsewhere. `tomar`
 * counts the attempt before its result is known and `exito` erases the counts again. A table and a
 * list ordered by last use, both under one mutex, keep memory bounded.
 */
#include "pelmo_panel/tope.hpp"

#include <algorithm>
#include <array>

#include "base/blake3.hpp"

namespace pelmo_panel::auth {

namespace {

using Instante = std::chrono::steady_clock::time_point;

// The value goes into the hashed key, which keeps the three counts of one attempt apart.
enum class Clase : std::uint8_t { NombreDesde, Direccion, Nombre };

// The parts go in with their lengths, so that no two (name, address) pairs share a key.
std::string clave(Clase clase, std::string_view nombre, std::string_view ip) {
  base::blake3::Hasher h;
  const auto largo = [](std::string_view s) {
    std::array<std::uint8_t, 8> b{};
    // The length is written as eight bytes, lowest first: 300 becomes 44, 1, then zeros.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(s.size() >> (8 * i));
    return b;
  };
  const std::array<std::uint8_t, 1> c{static_cast<std::uint8_t>(clase)};
  const auto ln = largo(nombre), li = largo(ip);
  h.actualizar(c).actualizar(ln).actualizar(base::vista(nombre)).actualizar(li).actualizar(base::vista(ip));
  const auto d = h.finalizar();
  return std::string(d.begin(), d.end());
}

}  // namespace

// One attempt adds up to three keys, so a smaller table would evict part of the attempt being
// counted.
Tope::Tope(Reloj reloj, std::size_t maximo) : reloj_(std::move(reloj)), maximo_(std::max<std::size_t>(maximo, 3)) {}

std::chrono::milliseconds Tope::resto(const std::string& c, Instante ahora) const {
  const auto it = tabla_.find(c);
  if (it == tabla_.end() || it->second.n < 3) return {};
  // The wait doubles from the third count: 3 gives 1 s, 4 gives 2 s, and 11 or more stay at 256 s.
  const auto castigo = std::chrono::milliseconds(1000LL << std::min<std::uint32_t>(it->second.n - 3, 8));
  const auto pasado = ahora > it->second.ultima ? ahora - it->second.ultima : std::chrono::steady_clock::duration{};
  if (pasado >= castigo) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(castigo - pasado);
}

void Tope::contar(std::string c, Instante ahora) {
  auto it = tabla_.find(c);
  if (it == tabla_.end()) {
    if (tabla_.size() >= maximo_) {
      // The front is the key unused for longest. The list points at keys inside the table, so both
      // entries must go together.
      tabla_.erase(*orden_.front());
      orden_.pop_front();
    }
    it = tabla_.emplace(std::move(c), Cuenta{0, ahora, {}}).first;
    it->second.lugar = orden_.insert(orden_.end(), &it->first);
  } else {
    orden_.splice(orden_.end(), orden_, it->second.lugar);
  }
  // Stops at the maximum, since wrapping to zero would lift the wait.
  it->second.n = it->second.n == UINT32_MAX ? UINT32_MAX : it->second.n + 1;
  it->second.ultima = ahora;
}

Tope::Turno Tope::tomar(std::string_view nombre, std::string_view ip) {
  const auto ahora = reloj_();
  std::string desde = clave(Clase::NombreDesde, nombre, ip), direccion = clave(Clase::Direccion, {}, ip),
              de_nombre = clave(Clase::Nombre, nombre, {});
  std::lock_guard l(m_);
  const auto falta = std::max(resto(desde, ahora), resto(direccion, ahora));
  // Rounds up to whole seconds, so 1 ms left reports 1 and not 0, which would mean go ahead. A
  // refused attempt is not counted and does not prolong the wait.
  if (falta.count() > 0) return {static_cast<std::uint64_t>((falta.count() + 999) / 1000), {}};
  // Read before counting, so the delay reflects earlier attempts only.
  const auto demora = std::min(resto(de_nombre, ahora), kDemoraNombre);
  contar(std::move(desde), ahora);
  contar(std::move(direccion), ahora);
  contar(std::move(de_nombre), ahora);
  return {0, demora};
}

void Tope::exito(std::string_view nombre, std::string_view ip) {
  std::lock_guard l(m_);
  for (const std::string& c :
       {clave(Clase::NombreDesde, nombre, ip), clave(Clase::Direccion, {}, ip), clave(Clase::Nombre, nombre, {})}) {
    if (auto it = tabla_.find(c); it != tabla_.end()) {
      // The list entry goes first, because its position is stored in the table entry erased next.
      orden_.erase(it->second.lugar);
      tabla_.erase(it);
    }
  }
}

std::size_t Tope::claves() const {
  std::lock_guard l(m_);
  return tabla_.size();
}

}  // namespace pelmo_panel::auth
