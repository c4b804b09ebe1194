#include "pelmo_panel/sesiones.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"

namespace pelmo_panel::auth {

std::string h(std::string_view texto) { return base::hex(base::blake3::hash(base::vista(texto))); }

bool iguales(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diferencia = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diferencia = diferencia | static_cast<unsigned char>(a[i] ^ b[i]);
  return diferencia == 0;
}

Sesiones::Sesiones(std::chrono::steady_clock::duration ociosa, std::chrono::steady_clock::duration absoluta,
                   Reloj reloj, std::function<std::uint64_t()> pared)
    : ociosa_(ociosa), absoluta_(absoluta), reloj_(std::move(reloj)), pared_(std::move(pared)) {}

std::pair<std::string, Sesion> Sesiones::abrir(const Usuario& usuario) {
  std::string token = aleatorio();
  Sesion s;
  s.creada = s.ultima = reloj_();
  s.usuario = usuario.name;
  s.rol = usuario.role;
  s.csrf = aleatorio();
  s.creada_ms = pared_();
  const std::string clave = h(token);
  std::lock_guard l(m_);
  tabla_.insert_or_assign(clave, s);
  return {std::move(token), std::move(s)};
}

std::optional<Sesion> Sesiones::ver(std::string_view token) {
  const std::string clave = h(token);
  std::lock_guard l(m_);
  const auto it = tabla_.find(clave);
  if (it == tabla_.end()) return std::nullopt;
  const auto ahora = reloj_();
  auto desde = [&](std::chrono::steady_clock::time_point t) {
    return ahora > t ? ahora - t : std::chrono::steady_clock::duration{};
  };
  if (desde(it->second.ultima) > ociosa_ || desde(it->second.creada) > absoluta_) {
    tabla_.erase(it);
    return std::nullopt;
  }
  it->second.ultima = std::max(it->second.ultima, ahora);
  return it->second;
}

void Sesiones::cerrar(std::string_view token) {
  const std::string clave = h(token);
  std::lock_guard l(m_);
  tabla_.erase(clave);
}

void Sesiones::cerrar_de(std::string_view usuario) {
  std::lock_guard l(m_);
  std::erase_if(tabla_, [&](const auto& par) { return par.second.usuario == usuario; });
}

std::size_t Sesiones::cuantas_de(std::string_view usuario) const {
  std::lock_guard l(m_);
  return static_cast<std::size_t>(
      std::count_if(tabla_.begin(), tabla_.end(), [&](const auto& par) { return par.second.usuario == usuario; }));
}

}  // namespace pelmo_panel::auth
