/*
 * Gathers the CRYPTO bytes that an address and port sends in QUIC Initial packets until a
 * ClientHello is whole, then keeps its JA4 until it is claimed. observar moves a peer from
 * pendientes_ to listas_, tomar takes the result once, and olvidar clears both. Each map has its
 * own mutex, and the two are never held together. Pending entries older than kVida are swept only
 * when a limit is reached.
 */
#include <algorithm>
#include <cstring>

#include "keldo_red/ja4.hpp"
#include "quic_hola.hpp"

namespace keldo_red::quic_hola {

using Reloj = std::chrono::steady_clock;

size_t Huellas::HashClave::operator()(const Clave& c) const noexcept {
  uint64_t a, b;
  std::memcpy(&a, c.ip.data(), 8);
  std::memcpy(&b, c.ip.data() + 8, 8);
  uint64_t h = a * 0x9e3779b97f4a7c15ull ^ (b + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull;
  h ^= (uint64_t{c.puerto} << 1 | c.v6) * 0x94d049bb133111ebull;
  return static_cast<size_t>(h ^ (h >> 31));
}

Huellas::Clave Huellas::clave(const Direccion& d) { return {d.ip.octetos, d.puerto, d.ip.v6}; }

void Huellas::quitar(std::unordered_map<Clave, Pendiente, HashClave>::iterator it) {
  bytes_ -= it->second.guardado;
  pendientes_.erase(it);
}

void Huellas::barrer_pendientes(Reloj::time_point ahora) {
  for (auto it = pendientes_.begin(); it != pendientes_.end();) {
    auto sigue = std::next(it);
    // Erasing invalidates the erased iterator, so the successor is taken first.
    if (ahora - it->second.creado >= kVida) quitar(it);
    it = sigue;
  }
}

void Huellas::observar(const Direccion& par, Vista datagrama) {
  if (datagrama.empty() || (datagrama[0] & 0xf0) != 0xc0) return;
  const Clave k = clave(par);
  {
    std::lock_guard l(m_listas_);
    if (listas_.contains(k)) return;
  }
  // Client Initials stay protected with keys from the first destination id even after the client
  // switches to the server's, so that first id is looked up. It is copied so that decryption runs
  // without the lock.
  std::optional<Bytes> guardado;
  {
    std::lock_guard l(m_pend_);
    if (auto it = pendientes_.find(k); it != pendientes_.end()) guardado = it->second.dcid;
  }
  std::vector<Initial> paquetes = guardado ? initials(datagrama, Vista(*guardado)) : initials(datagrama);
  if (guardado && paquetes.empty()) {
    paquetes = initials(datagrama);
    if (!paquetes.empty()) {
      // The peer began a new connection from the same address and port.
      std::lock_guard l(m_pend_);
      if (auto it = pendientes_.find(k); it != pendientes_.end()) quitar(it);
    }
  }
  for (auto& p : paquetes) {
    if (p.crypto.empty()) continue;
    std::unique_lock l(m_pend_);
    const auto ahora = Reloj::now();
    auto it = pendientes_.find(k);
    uint64_t nuevos = 0;
    for (const auto& [o, b] : p.crypto) nuevos += b.size();
    if (it == pendientes_.end() && pendientes_.size() >= kEntradas) barrer_pendientes(ahora);
    if (it == pendientes_.end() && pendientes_.size() >= kEntradas) return;
    if (bytes_ + nuevos > kTotal) barrer_pendientes(ahora);
    if (bytes_ + nuevos > kTotal) return;
    // The sweep may have erased this peer's own entry, leaving the earlier iterator dangling.
    it = pendientes_.find(k);
    if (it == pendientes_.end()) it = pendientes_.emplace(k, Pendiente{p.dcid, {}, 0, 0, ahora}).first;
    Pendiente& e = it->second;
    for (auto& [offset, bytes] : p.crypto) {
      // total counts repeated bytes too, so resending uses up the peer's allowance; guardado
      // counts only the pieces kept, which is what quitar gives back to bytes_.
      e.total += bytes.size();
      const size_t n = bytes.size();
      if (e.piezas.try_emplace(offset, std::move(bytes)).second) {
        e.guardado += n;
        bytes_ += n;
      }
    }
    if (e.total > kPorPar) {
      quitar(it);
      continue;
    }
    Bytes hola;
    for (const auto& [offset, bytes] : e.piezas) {
      // Pieces must come in offset order: a gap stops the join, and an overlap adds only its new
      // tail. With 100 bytes joined, a 50-byte piece at 80 skips 20 and adds 30.
      if (offset > hola.size()) break;
      const uint64_t desde = hola.size() - offset;
      if (desde < bytes.size()) hola.insert(hola.end(), bytes.begin() + static_cast<ptrdiff_t>(desde), bytes.end());
    }
    if (hola.size() < 4) continue;
    // A handshake message starts with a type byte and a 3-byte length: 01 00 02 00 means 4 + 512 =
    // 516 bytes.
    const size_t completo = 4 + (size_t{hola[1]} << 16 | size_t{hola[2]} << 8 | hola[3]);
    if (hola.size() < completo) continue;
    hola.resize(completo);
    quitar(it);
    l.unlock();
    auto huella = ja4::de_hola(hola, 'q');
    if (!huella) continue;
    std::lock_guard ll(m_listas_);
    if (listas_.size() >= kEntradas)
      std::erase_if(listas_, [&](const auto& par) { return ahora - par.second.second >= kVida; });
    listas_.insert_or_assign(k, std::pair(std::move(*huella), ahora));
  }
}

std::optional<std::string> Huellas::tomar(const Direccion& par) {
  std::lock_guard l(m_listas_);
  auto it = listas_.find(clave(par));
  if (it == listas_.end()) return std::nullopt;
  std::string h = std::move(it->second.first);
  listas_.erase(it);
  return h;
}

void Huellas::olvidar(const Direccion& par) {
  const Clave k = clave(par);
  {
    std::lock_guard l(m_listas_);
    listas_.erase(k);
  }
  std::lock_guard l(m_pend_);
  if (auto it = pendientes_.find(k); it != pendientes_.end()) quitar(it);
}

size_t Huellas::pendientes() const {
  std::lock_guard l(m_pend_);
  return pendientes_.size();
}

uint64_t Huellas::bytes_pendientes() const {
  std::lock_guard l(m_pend_);
  return bytes_;
}

}  // namespace keldo_red::quic_hola
