#include "pelmo_panel/tope.hpp"

#include <algorithm>

namespace pelmo_panel::auth {

namespace {
std::string clave_u(std::string_view nombre) { return "u:" + std::string(nombre); }
std::string clave_ip(std::string_view ip) { return "ip:" + std::string(ip); }
}  // namespace

Tope::Tope(Reloj reloj, std::size_t maximo) : reloj_(std::move(reloj)), maximo_(std::max<std::size_t>(maximo, 2)) {}

std::uint64_t Tope::espera_de(const std::string& clave, std::chrono::steady_clock::time_point ahora) const {
  const auto it = tabla_.find(clave);
  if (it == tabla_.end() || it->second.n < 3) return 0;
  const auto castigo = std::chrono::milliseconds(1000LL << std::min<std::uint32_t>(it->second.n - 3, 8));
  const auto pasado = ahora > it->second.ultima ? ahora - it->second.ultima : std::chrono::steady_clock::duration{};
  if (pasado >= castigo) return 0;
  const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(castigo - pasado).count();
  return static_cast<std::uint64_t>((falta + 999) / 1000);
}

std::uint64_t Tope::espera(std::string_view nombre, std::string_view ip) const {
  const auto ahora = reloj_();
  std::lock_guard l(m_);
  return std::max(espera_de(clave_u(nombre), ahora), espera_de(clave_ip(ip), ahora));
}

void Tope::fallo_de(std::string clave, std::chrono::steady_clock::time_point ahora) {
  auto it = tabla_.find(clave);
  if (it == tabla_.end()) {
    if (tabla_.size() >= maximo_) {
      tabla_.erase(orden_.front());
      orden_.pop_front();
    }
    orden_.push_back(clave);
    it = tabla_.emplace(std::move(clave), Cuenta{0, ahora, std::prev(orden_.end())}).first;
  } else {
    orden_.splice(orden_.end(), orden_, it->second.lugar);
  }
  it->second.n = it->second.n == UINT32_MAX ? UINT32_MAX : it->second.n + 1;
  it->second.ultima = ahora;
}

void Tope::fallo(std::string_view nombre, std::string_view ip) {
  const auto ahora = reloj_();
  std::lock_guard l(m_);
  fallo_de(clave_u(nombre), ahora);
  fallo_de(clave_ip(ip), ahora);
}

void Tope::exito(std::string_view nombre, std::string_view ip) {
  std::lock_guard l(m_);
  for (const std::string& clave : {clave_u(nombre), clave_ip(ip)}) {
    if (auto it = tabla_.find(clave); it != tabla_.end()) {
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
