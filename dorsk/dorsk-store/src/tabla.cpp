/*
 * Reads, writes and lists byte values under 32-byte ids over one of two backends held in the
 * variant v_: a shared pack store or a key-value tree. Each table operation picks the backend
 * first, and failures from either come back as StoreError. Iteration is built on tanda, which
 * fetches one page of entries, while Iter keeps the last good key and asks for the next page from
 * there.
 */
#include "dorsk_store/tabla.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/codificacion.hpp"

namespace dorsk_store::tabla {

namespace {

// Tree errors all leave here with kind Antigua; one that already has it passes unchanged, so its
// message is not wrapped twice.
StoreError de_antigua(const StoreError& e) {
  return e.tipo() == StoreError::Tipo::Antigua ? e : StoreError::antigua(mensaje(e));
}

}  // namespace

Res<std::optional<base::Bytes>> Tabla::leer(const Id& id) const {
  if (auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&v_)) {
    auto r = (*p)->leer_hondo(id, 0);
    if (!r) return base::fallo(StoreError(std::move(r).error()));
    return std::move(r).valor();
  }
  auto r = std::get<kv::Arbol>(v_).get(id);
  if (!r) return base::fallo(de_antigua(r.error()));
  return std::move(r).valor();
}

Res<bool> Tabla::contiene(const Id& id) const {
  // The pack branch only asks for a location and does not read the record, so true is no proof
  // that leer will succeed.
  if (auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&v_)) return (*p)->ubicar(id).has_value();
  auto r = std::get<kv::Arbol>(v_).contains_key(id);
  if (!r) return base::fallo(de_antigua(r.error()));
  return *r;
}

Res<void> Tabla::insertar(const Id& id, base::VistaBytes bytes) const {
  if (auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&v_)) {
    if (auto r = (*p)->escribir(id, bytes); !r) return base::fallo(StoreError(std::move(r).error()));
    return {};
  }
  const kv::Arbol& a = std::get<kv::Arbol>(v_);
  auto ya = a.get(id);
  if (!ya) return base::fallo(de_antigua(ya.error()));
  // An id already in the tree keeps its stored bytes: the new ones are neither compared nor
  // written, and the call succeeds.
  if (*ya) return {};
  if (auto r = a.insert(id, bytes); !r) return base::fallo(de_antigua(r.error()));
  return {};
}

std::vector<Entrada> Tabla::tanda(const std::optional<base::Bytes>& desde, std::size_t n) const {
  std::vector<Entrada> pagina;
  if (auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&v_)) {
    std::optional<paquetes::Clave> inicio;
    // A start key that is not 32 bytes long leaves inicio empty, the same as passing no start key.
    if (desde && desde->size() == 32) {
      inicio.emplace();
      std::memcpy(inicio->data(), desde->data(), 32);
    }
    for (const paquetes::Clave& k : (*p)->claves_desde(inicio, n)) {
      auto r = (*p)->leer_hondo(k, 0);
      if (!r) {
        // A failed read takes its key's place in the page, so the page length still equals the
        // number of keys found, which Iter::next uses to detect the end.
        pagina.emplace_back(base::fallo(StoreError(std::move(r).error())));
      } else if (!*r) {
        pagina.emplace_back(base::fallo(StoreError::objeto("la clave del índice no está en el paquete")));
      } else {
        pagina.emplace_back(kv::Fila(base::Bytes(k.begin(), k.end()), std::move(**r)));
      }
    }
    return pagina;
  }
  auto r = std::get<kv::Arbol>(v_).pagina(desde, n);
  if (!r) {
    // A failed tree page becomes a page with the error as its single entry.
    pagina.emplace_back(base::fallo(de_antigua(r.error())));
    return pagina;
  }
  for (kv::Fila& f : *r) pagina.emplace_back(std::move(f));
  return pagina;
}

std::optional<Entrada> Tabla::Iter::next() {
  if (i_ == pagina_.size()) {
    if (fin_) return std::nullopt;
    pagina_ = t_.tanda(ultima_, 1000);
    i_ = 0;
    // A page shorter than the 1000 asked for is the last: 1000 entries lead to another fetch, 999
    // do not.
    if (pagina_.size() < 1000) fin_ = true;
    if (pagina_.empty()) return std::nullopt;
    // With an error in front, ultima_ may not move and the next fetch could return the same page,
    // so iteration ends after this one.
    if (!pagina_.front().ok()) fin_ = true;
  }
  Entrada& e = pagina_[i_++];
  if (e.ok()) ultima_ = e->first;
  return std::move(e);
}

Res<std::vector<Id>> Tabla::con_prefijo_hex(std::string_view prefijo, std::size_t limite) const {
  std::vector<Id> ids;
  const bool valido = prefijo.size() <= 64 && std::all_of(prefijo.begin(), prefijo.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                      });
  // A prefix that is too long or not hexadecimal matches nothing and is not an error.
  if (!valido) return ids;
  // Pads the prefix to 64 digits to get the ends of its range: "ab" gives ab00…00 and abff…ff, and
  // an empty prefix spans every id. The length check above means resize never truncates.
  const auto cota = [&](char relleno) {
    std::string t(prefijo);
    t.resize(64, relleno);
    Id id;
    const base::Bytes b = base::desde_hex(t).valor();
    std::memcpy(id.data(), b.data(), 32);
    return id;
  };
  const Id bajo = cota('0'), alto = cota('f');
  if (auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&v_)) {
    for (const paquetes::Clave& k : (*p)->claves_en_rango(bajo, alto, limite)) ids.push_back(k);
    return ids;
  }
  auto r = std::get<kv::Arbol>(v_).claves_en_rango(bajo, alto, limite);
  if (!r) return base::fallo(de_antigua(r.error()));
  for (const base::Bytes& k : *r) {
    // Keys of another length cannot be ids, and copying 32 bytes from a shorter one would read
    // past its end.
    if (k.size() != 32) continue;
    Id id;
    std::memcpy(id.data(), k.data(), 32);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace dorsk_store::tabla
