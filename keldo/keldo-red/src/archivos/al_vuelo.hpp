// The bounded compressor behind `archivos::AlVuelo`: a counting gate in front of the pool and a
// cache of compressed bodies, least recently used first out.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/bytes.hpp"
#include "keldo_red/archivos.hpp"
#include "keldo_red/piscina.hpp"

namespace keldo_red::archivos {

// A file's identity and version (any write changes size, mtime or ctime) and the coding.
struct ClaveComprimido {
  uint64_t dispositivo, inodo, tamano;
  int64_t mtime_ns, ctime_ns;
  uint8_t codificacion;
  bool operator==(const ClaveComprimido&) const = default;

  static ClaveComprimido de(const struct ::stat& m, uint8_t codificacion) {
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {static_cast<uint64_t>(m.st_dev), static_cast<uint64_t>(m.st_ino), static_cast<uint64_t>(m.st_size),
            ns(m.st_mtim), ns(m.st_ctim), codificacion};
  }
};

struct AlVuelo::Impl : std::enable_shared_from_this<AlVuelo::Impl> {
  Impl(Piscina& piscina, unsigned cupo, uint64_t capacidad) : piscina(piscina), cupo(cupo), capacidad(capacidad) {}

  std::shared_ptr<const base::Bytes> buscar(const ClaveComprimido& clave) {
    std::lock_guard l(cerrojo);
    auto it = indice.find(clave);
    if (it == indice.end()) return nullptr;
    orden.splice(orden.begin(), orden, it->second);  // most recent first
    return it->second->second;
  }

  // Bodies larger than an eighth of the cache are not kept: one big file must not flush it.
  void guardar(const ClaveComprimido& clave, std::shared_ptr<const base::Bytes> bytes) {
    if (bytes->size() > capacidad / 8) return;
    std::lock_guard l(cerrojo);
    if (indice.contains(clave)) return;
    usados += bytes->size();
    orden.emplace_front(clave, std::move(bytes));
    indice.emplace(clave, orden.begin());
    while (usados > capacidad) {
      usados -= orden.back().second->size();
      indice.erase(orden.back().first);
      orden.pop_back();
    }
  }

  // Runs `trabajo` on the pool once one of the `cupo` places is free; queued work holds no
  // buffer, so waiting requests cost little memory.
  void correr(std::function<void()> trabajo) {
    {
      std::lock_guard l(cerrojo);
      if (ocupados >= cupo) {
        espera.push_back(std::move(trabajo));
        return;
      }
      ++ocupados;
    }
    lanzar(std::move(trabajo));
  }

  size_t en_cache() {
    std::lock_guard l(cerrojo);
    return indice.size();
  }

  Piscina& piscina;
  const unsigned cupo;
  const uint64_t capacidad;

 private:
  void lanzar(std::function<void()> trabajo) {
    piscina.enviar([yo = shared_from_this(), trabajo = std::move(trabajo)]() mutable {
      for (;;) {
        trabajo();
        trabajo = nullptr;  // its buffers go before the next job starts
        std::lock_guard l(yo->cerrojo);
        if (yo->espera.empty()) {
          --yo->ocupados;
          return;
        }
        trabajo = std::move(yo->espera.front());
        yo->espera.pop_front();
      }
    });
  }

  struct Hash {
    size_t operator()(const ClaveComprimido& c) const noexcept {
      uint64_t h = c.inodo * 0x9E3779B97F4A7C15ull ^ c.dispositivo;
      h ^= static_cast<uint64_t>(c.mtime_ns) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h ^= c.tamano + c.codificacion + (h << 6) + (h >> 2);
      return static_cast<size_t>(h);
    }
  };

  std::mutex cerrojo;
  unsigned ocupados = 0;
  std::deque<std::function<void()>> espera;
  std::list<std::pair<ClaveComprimido, std::shared_ptr<const base::Bytes>>> orden;
  std::unordered_map<ClaveComprimido, decltype(orden)::iterator, Hash> indice;
  uint64_t usados = 0;
};

}  // namespace keldo_red::archivos
