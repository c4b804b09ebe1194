#include "mapas.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

namespace keldo_red::mapas {
namespace {

struct Recordado {
  const base::Descriptor* clave;
  std::weak_ptr<const base::Descriptor> archivo;  // expired once nobody holds the open file
  std::shared_ptr<const Mapa> mapa;
  uint64_t uso;
  bool sin_mapa = false;  // the file system would not map it: sendfile only
};

struct Tabla {
  std::vector<Recordado> recordados;
  uint64_t reloj = 0;
};

Tabla& tabla() {
  thread_local Tabla t;
  return t;
}

std::shared_ptr<const Mapa> mapear(int fd, uint64_t fin) {
  void* p = ::mmap(nullptr, static_cast<std::size_t>(fin), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  return std::make_shared<const Mapa>(static_cast<const uint8_t*>(p), static_cast<std::size_t>(fin));
}

}  // namespace

Mapa::~Mapa() { ::munmap(const_cast<uint8_t*>(datos_), largo_); }

std::shared_ptr<const Mapa> de(const cuerpo::TramoArchivo& tramo, uint64_t cuenta) {
  if (!tramo.compartido || !*tramo.compartido || cuenta == 0 || tramo.desde > kFinMaximo ||
      cuenta > kFinMaximo - tramo.desde)
    return nullptr;
  const uint64_t fin = tramo.desde + cuenta;
  Tabla& t = tabla();
  const base::Descriptor* clave = tramo.compartido->get();
  auto it = std::find_if(t.recordados.begin(), t.recordados.end(), [&](const Recordado& r) { return r.clave == clave; });
  // Remembered and still alive, the object at that address is the very open file remembered.
  if (it != t.recordados.end() && !it->archivo.expired()) {
    it->uso = ++t.reloj;
    if (it->sin_mapa) return nullptr;
    if (!it->mapa || it->mapa->largo() < fin) {  // second sight, or the file grew
      it->mapa = mapear(tramo.fd, fin);
      it->sin_mapa = !it->mapa;
    }
    return it->mapa;
  }
  // First sight: remembered only. Files nobody holds any more let go of their mappings now.
  std::erase_if(t.recordados, [](const Recordado& r) { return r.archivo.expired(); });
  if (t.recordados.size() >= kMapasPorHilo)
    t.recordados.erase(std::min_element(t.recordados.begin(), t.recordados.end(),
                                        [](const Recordado& a, const Recordado& b) { return a.uso < b.uso; }));
  t.recordados.push_back({clave, *tramo.compartido, nullptr, ++t.reloj});
  return nullptr;
}

Uso uso() {
  Uso u;
  for (const auto& r : tabla().recordados) {
    ++u.archivos;
    if (r.mapa) ++u.mapas;
  }
  return u;
}

}  // namespace keldo_red::mapas
