// Lookups, reads and listings. Readers take one shared tier lock at a time, newest tier first
// (the listings hold sellados then punto together), and never the writer lock.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "dorsk_store/paquetes/paquetes.hpp"
#include "paquetes/le.hpp"
#include "paquetes/pread.hpp"

namespace dorsk_store::paquetes {

// Rows only move from the index to the checkpoint or the sealed packs, so searching in that same
// order finds a row even if it moves between two locks.
std::optional<Ubicacion> Paquetes::ubicar(const Clave& clave) const {
  {
    std::shared_lock l(m_indice_);
    if (auto it = indice_activo_.find(clave); it != indice_activo_.end()) return it->second;
  }
  {
    std::shared_lock l(m_punto_);
    if (punto_) {
      if (auto u = punto_->buscar(clave)) return u;
    }
  }
  std::shared_lock l(m_sellados_);
  for (auto it = sellados_.rbegin(); it != sellados_.rend(); ++it) {
    if (auto u = it->buscar(clave)) return u;
  }
  return std::nullopt;
}

// An unknown key gives an empty optional, while damage and I/O failures are errors. `profundidad`
// counts the delta steps already taken and passes through resolver_delta, which stops chains that
// are too long.
base::Resultado<std::optional<base::Bytes>, ErrorPaquete> Paquetes::leer_hondo(const Clave& clave,
                                                                              std::uint32_t profundidad) const {
  using R = base::Resultado<std::optional<base::Bytes>, ErrorPaquete>;
  const auto u = ubicar(clave);
  if (!u) return R(std::nullopt);
  if (auto v = recientes_.buscar(clave, *u)) return R(std::move(*v));
  std::shared_ptr<base::Descriptor> h;
  {
    std::shared_lock l(m_archivos_);
    // The copied shared_ptr keeps the descriptor open after the lock is released.
    if (auto it = archivos_.find(u->paquete); it != archivos_.end()) h = it->second;
  }
  if (!h) return R(std::nullopt);
  const std::filesystem::path P = nombre(dir_, u->paquete, "pack");
  // An index row can point anywhere: nothing is reserved for bytes the file does not hold.
  std::uint64_t tamano = 0;
  {
    std::lock_guard l(m_tamanos_);
    if (auto it = tamanos_.find(u->paquete); it != tamanos_.end()) tamano = it->second;
  }
  // The active pack grows, so the remembered size may be stale; fstat runs only when the row
  // reaches beyond it. Subtracting avoids the overflow that desde + largo could have: with size
  // 100, desde 90 and largo 20, 20 > 10 asks again.
  if (u->desde > tamano || u->largo > tamano - u->desde) {
    struct stat st;
    if (::fstat(h->get(), &st) != 0) return base::fallo(ErrorPaquete::io(P, errno));
    tamano = static_cast<std::uint64_t>(st.st_size);
    std::lock_guard l(m_tamanos_);
    // Readers may store their fstat results in any order, so the larger one is kept.
    tamanos_[u->paquete] = std::max(tamanos_[u->paquete], tamano);
  }
  // The first test keeps desde - kCabecera from wrapping in the read below.
  if (u->desde < kCabecera || u->desde > tamano || u->largo > tamano - u->desde) {
    return base::fallo(ErrorPaquete::fin_de_archivo(P));
  }
  std::uint8_t cabecera[kCabecera];
  base::Bytes payload(u->largo);
  // A negative result means the file ended early, while a positive one is an errno value.
  if (const int e = leer_en(h->get(), cabecera, kCabecera, payload.data(), u->largo, u->desde - kCabecera); e != 0) {
    return base::fallo(e < 0 ? ErrorPaquete::fin_de_archivo(P) : ErrorPaquete::io(P, e));
  }
  const auto danado = [&](const std::string& razon) {
    return ErrorPaquete::danado(hex(clave) + " en " + P.string() + " desde " + std::to_string(u->desde) + " largo " +
                                std::to_string(u->largo) + ": " + razon);
  };
  const std::string_view magia(reinterpret_cast<const char*>(cabecera), 4);
  if (magia != "DPK1" && magia != "DPZ1" && magia != "DPD1") return base::fallo(danado("sin magia en la cabecera"));
  Clave otra;
  std::memcpy(otra.data(), cabecera + 12, 32);
  // Catches an index row that points at some other record, even one that is intact.
  if (otra != clave) return base::fallo(danado("la cabecera es de otra clave (" + hex(otra) + ")"));
  // Checked before decoding, so damaged bytes are reported as a crc mismatch and not as a zstd
  // failure.
  if (crc(clave, payload) != leer_u32(cabecera + 8)) return base::fallo(danado("el crc no coincide"));
  if (magia == "DPK1") return R(std::move(payload));
  if (magia == "DPZ1") {
    auto v = descomprimir(payload);
    if (!v) return base::fallo(danado(v.error()));
    recientes_.guardar(clave, *u, *v);
    return R(std::move(v).valor());
  }
  // The lambda comes back to this method for the base, so bases go through the same cache and the
  // same checks.
  auto v = resolver_delta(payload, profundidad, [this](const Clave& c, std::uint32_t d) { return leer_hondo(c, d); });
  if (!v) {
    auto falla = std::move(v).error();
    // An error from the base already describes its own record and is passed on as it is; a plain
    // string gets this record's key and position.
    if (auto* e = std::get_if<ErrorPaquete>(&falla)) return base::fallo(std::move(*e));
    return base::fallo(danado(std::get<std::string>(falla)));
  }
  // Bases read on the way are offered to the cache as well, so deltas that share one may avoid
  // rebuilding it.
  recientes_.guardar(clave, *u, *v);
  return R(std::move(v).valor());
}

// Keys after `desde` (strictly) or from `bajo` up to `alto`, ascending, at most n, from every tier.
std::vector<Clave> Paquetes::listar(const std::optional<Clave>& desde, const std::optional<Clave>& alto,
                                    std::size_t n) const {
  std::vector<Clave> r;
  if (n == 0) return r;
  const auto dentro = [&](const Clave& k) { return !alto || k <= *alto; };
  {
    std::shared_lock l(m_indice_);
    // The presence of `alto` decides whether `desde` itself is included. Over A, B, C with desde =
    // B, a range starts at B and an open listing starts at C.
    auto it = !desde ? indice_activo_.begin() : alto ? indice_activo_.lower_bound(*desde) : indice_activo_.upper_bound(*desde);
    for (std::size_t i = 0; it != indice_activo_.end() && i < n && dentro(it->first); ++it, ++i) r.push_back(it->first);
  }
  {
    std::shared_lock ls(m_sellados_);
    std::shared_lock lp(m_punto_);
    const auto de = [&](const Sellado& s) {
      std::size_t i = 0;
      if (desde) {
        i = s.cota_inferior(*desde);
        if (!alto && i < s.filas() && s.clave(i) == *desde) ++i;
      }
      // Taking n keys per tier is enough, because the n smallest overall are among the n smallest
      // of each tier.
      for (std::size_t k = 0; i < s.filas() && k < n; ++i, ++k) {
        Clave c = s.clave(i);
        if (!dentro(c)) break;
        r.push_back(c);
      }
    };
    for (const Sellado& s : sellados_) de(s);
    if (punto_) de(*punto_);
  }
  // Tiers are simply concatenated, and a row that moved after the index was read may appear twice.
  // With n = 2, tiers A D and B D become A B D after removing duplicates, then A B.
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  if (r.size() > n) r.resize(n);
  return r;
}

std::vector<Clave> Paquetes::claves_desde(const std::optional<Clave>& desde, std::size_t n) const {
  return listar(desde, std::nullopt, n);
}

// Both ends are included; if `bajo` is above `alto` the list is empty.
std::vector<Clave> Paquetes::claves_en_rango(const Clave& bajo, const Clave& alto, std::size_t n) const {
  return listar(bajo, alto, n);
}

// Adds up row counts without reading keys or comparing them between tiers.
std::uint64_t Paquetes::len() const {
  std::uint64_t total = 0;
  {
    std::shared_lock l(m_sellados_);
    for (const Sellado& s : sellados_) total += s.filas();
  }
  {
    std::shared_lock l(m_punto_);
    if (punto_) total += punto_->filas();
  }
  std::shared_lock l(m_indice_);
  return total + indice_activo_.size();
}

// Collects the rows of the active pack, checkpoint first and then the newer index. The two parts
// are not merged into key order; escribir_idx does the sorting. Its callers hold the writer lock,
// so no row changes tier between the two reads.
std::vector<Fila> Paquetes::filas_del_activo() const {
  std::vector<Fila> r;
  {
    std::shared_lock l(m_punto_);
    if (punto_) {
      for (std::size_t i = 0; i < punto_->filas(); ++i) r.push_back(punto_->fila(i));
    }
  }
  std::shared_lock l(m_indice_);
  for (const auto& [k, u] : indice_activo_) r.push_back({k, u});
  return r;
}

}  // namespace dorsk_store::paquetes
