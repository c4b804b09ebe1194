/*
 * Keeps the open sessions in a table guarded by one mutex and ends them by idle time, by age or on
 * request. The caller gets a random token, while the table is keyed by the token's hash, so the
 * token itself is not kept here. Sessions that leave the table are moved out under the lock and
 * handed to `al_terminar_` after it is released, so the callback may call back into this object
 * without deadlock.
 */
#include "pelmo_panel/sesiones.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"

namespace pelmo_panel::auth {

std::string h(std::string_view texto) { return base::hex(base::blake3::hash(base::vista(texto))); }

// The loop visits every byte whatever differs, so its time does not tell where two texts part. A
// difference in length returns at once.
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
  // Both limits start from the same reading of the clock.
  s.creada = s.ultima = reloj_();
  s.usuario = usuario.name;
  s.rol = usuario.role;
  s.csrf = aleatorio();
  s.creada_ms = pared_();
  const std::string clave = h(token);
  std::lock_guard l(m_);
  // The table takes a copy because `s` itself is returned below.
  tabla_.insert_or_assign(clave, s);
  return {std::move(token), std::move(s)};
}

std::optional<Sesion> Sesiones::ver(std::string_view token) {
  const std::string clave = h(token);
  std::optional<Sesion> vencida;
  {
    std::lock_guard l(m_);
    const auto it = tabla_.find(clave);
    if (it == tabla_.end()) return std::nullopt;
    const auto ahora = reloj_();
    if (!vencio(it->second, ahora)) {
      // The last use never moves backwards, even if the clock gives an earlier reading.
      it->second.ultima = std::max(it->second.ultima, ahora);
      return it->second;
    }
    vencida = std::move(it->second);
    tabla_.erase(it);
  }
  // The lock's block has closed here, as the callback must run without `m_` held.
  terminadas({std::move(*vencida)});
  return std::nullopt;
}

void Sesiones::cerrar(std::string_view token) {
  const std::string clave = h(token);
  std::vector<Sesion> fin;
  {
    std::lock_guard l(m_);
    if (auto it = tabla_.find(clave); it != tabla_.end()) {
      fin.push_back(std::move(it->second));
      tabla_.erase(it);
    }
  }
  terminadas(std::move(fin));
}

void Sesiones::cerrar_de(std::string_view usuario) {
  quitar_si([&](const Sesion& s) { return s.usuario == usuario; });
}

void Sesiones::purgar() {
  const auto ahora = reloj_();
  quitar_si([&](const Sesion& s) { return vencio(s, ahora); });
}

bool Sesiones::vencio(const Sesion& s, std::chrono::steady_clock::time_point ahora) const {
  auto desde = [&](std::chrono::steady_clock::time_point t) {
    // `purgar` reads the clock before taking the lock, so another thread may have renewed a
    // session since; a later time counts as zero elapsed instead of a negative span.
    return ahora > t ? ahora - t : std::chrono::steady_clock::duration{};
  };
  // Exactly reaching a limit is still allowed. Use renews only the idle limit, never the absolute
  // one.
  return desde(s.ultima) > ociosa_ || desde(s.creada) > absoluta_;
}

void Sesiones::quitar_si(const std::function<bool(const Sesion&)>& sale) {
  std::vector<Sesion> fin;
  {
    std::lock_guard l(m_);
    for (auto it = tabla_.begin(); it != tabla_.end();) {
      if (sale(it->second)) {
        fin.push_back(std::move(it->second));
        // erase returns the next element, so the iterator advances in one branch or the other,
        // never both.
        it = tabla_.erase(it);
      } else {
        ++it;
      }
    }
  }
  terminadas(std::move(fin));
}

void Sesiones::terminadas(std::vector<Sesion> fin) const {
  if (!al_terminar_) return;
  for (const Sesion& s : fin) al_terminar_(s);
}

std::size_t Sesiones::cuantas_de(std::string_view usuario) const {
  std::lock_guard l(m_);
  return static_cast<std::size_t>(
      std::count_if(tabla_.begin(), tabla_.end(), [&](const auto& par) { return par.second.usuario == usuario; }));
}

}  // namespace pelmo_panel::auth
