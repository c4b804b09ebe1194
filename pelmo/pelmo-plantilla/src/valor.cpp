#include "pelmo_plantilla/valor.hpp"

#include <algorithm>

namespace pelmo_plantilla {

const Valor SI = Valor::booleano(true);
const Valor NO = Valor::booleano(false);

namespace {

bool clave_menor(const Mapa::Par& par, std::string_view clave) { return par.first < clave; }

// Equality of two keys whose fingerprints already match, so almost always equal: inline,
// because the keys are short and a call to memcmp costs more than the comparison.
bool misma_clave(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

Mapa::Mapa(std::vector<Par> pares) : pares_(std::move(pares)) {
  std::stable_sort(pares_.begin(), pares_.end(),
                   [](const Par& a, const Par& b) { return a.first < b.first; });
  // Among equal names keep the last one given: after the stable sort it ends each run.
  auto destino = pares_.begin();
  for (auto it = pares_.begin(); it != pares_.end(); ++it) {
    auto siguiente = std::next(it);
    if (siguiente != pares_.end() && siguiente->first == it->first) continue;
    if (destino != it) *destino = std::move(*it);
    ++destino;
  }
  pares_.erase(destino, pares_.end());
  huellas_.reserve(pares_.size());
  for (const Par& par : pares_) huellas_.push_back(huella(par.first));
}

void Mapa::poner(std::string clave, Valor valor) {
  auto it = std::lower_bound(pares_.begin(), pares_.end(), std::string_view(clave), clave_menor);
  if (it != pares_.end() && it->first == clave) {
    it->second = std::move(valor);
  } else {
    huellas_.insert(huellas_.begin() + (it - pares_.begin()), huella(clave));
    pares_.emplace(it, std::move(clave), std::move(valor));
  }
}

const Valor* Mapa::buscar(std::string_view clave, std::uint32_t h) const {
  // Up to this size a scan of the fingerprints beats a binary search over strings.
  constexpr std::size_t PEQUENO = 16;
  if (pares_.size() <= PEQUENO) {
    for (std::size_t i = 0; i < huellas_.size(); ++i) {
      if (huellas_[i] == h && misma_clave(pares_[i].first, clave)) return &pares_[i].second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(pares_.begin(), pares_.end(), clave, clave_menor);
  return it != pares_.end() && it->first == clave ? &it->second : nullptr;
}

Valor* Mapa::buscar(std::string_view clave) {
  return const_cast<Valor*>(std::as_const(*this).buscar(clave));
}

bool operator==(const Mapa& a, const Mapa& b) { return a.pares_ == b.pares_; }

Valor Valor::mapa(std::initializer_list<std::pair<std::string_view, Valor>> pares) {
  std::vector<Mapa::Par> copia;
  copia.reserve(pares.size());
  for (const auto& [nombre, valor] : pares) copia.emplace_back(std::string(nombre), valor);
  return Valor(Mapa(std::move(copia)));
}

}  // namespace pelmo_plantilla
