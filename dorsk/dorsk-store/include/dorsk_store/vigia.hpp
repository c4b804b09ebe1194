// The working-tree watcher: for one folder, inotify on every directory a snapshot walked and,
// per directory, the tree id that walk produced. Any change under a directory drops its memory
// and its ancestors'. Before a snapshot may use memories, `sincronizar` writes a marker file into
// the folder and waits for its own notification, so every change made before the snapshot began
// has been seen.
//
// Watchers come from a process-wide registry, one per folder, at most 32 (least recently used
// go). The registry starts off and the system never switches it on: `de` then yields none and
// snapshots walk every directory. `encender_registro` exists for the watcher's own tests.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/resultado.hpp"

namespace dorsk_store::vigia {

using Id = std::array<std::uint8_t, 32>;

// Marker files are named this prefix, the process id, "-" and a counter, in the folder itself.
inline constexpr std::string_view kPrefijoMarca = ".dorsk-vigia-";

struct Recuerdo {
  std::optional<Id> base;  // the base tree the directory was walked against
  Id id{};
};

// What the notification thread and the snapshots share, behind `Vigia`'s state lock.
struct Estado {
  std::map<std::string, Recuerdo> recuerdos;  // by relative directory path ("" the folder)
  std::set<std::string> vigilados;
  std::map<std::string, std::uint64_t> sucios;  // path -> generation of its last disturbance
  std::set<std::string> marcas;                 // marker names seen
  std::uint64_t generacion = 0;
  bool desbordado = false;

  // Drops the memories of `directorio` and of everything below it ("" drops all).
  void olvidar_bajo(std::string_view directorio);
  // What the notification thread does with one changed path relative to the folder.
  void perturbar(std::string_view relativa);
  // Notifications were lost: nothing remembered can be trusted.
  void reiniciar(bool por_perdida);
};

class Vigia {
 public:
  // A watcher of the canonical folder `raiz`, watching nothing yet.
  static base::Resultado<std::shared_ptr<Vigia>, std::error_code> nuevo(const std::filesystem::path& raiz);
  ~Vigia();
  Vigia(const Vigia&) = delete;
  Vigia& operator=(const Vigia&) = delete;

  const std::filesystem::path& raiz() const { return raiz_; }
  // Watches the directory at `relativa` (non-recursively); false when it cannot be watched.
  bool vigilar(std::string_view relativa);
  // True when every notification produced before this call has been handled and none was lost
  // since the last call; otherwise every memory is dropped. Waits at most 2 seconds.
  bool sincronizar();
  // The tree id remembered for the directory when it was walked against the same base.
  std::optional<Id> recordado(std::string_view relativa, const std::optional<Id>& base) const;
  // Remembers a walk that started at generation `desde`, unless the directory was disturbed
  // since, is not watched, or notifications were lost.
  void recordar(std::string_view relativa, const std::optional<Id>& base, const Id& id, std::uint64_t desde);
  std::uint64_t generacion() const;

  // A copy of the state, for tests.
  Estado estado() const;

 private:
  struct Plataforma;
  struct Compartido {
    mutable std::mutex mutex;
    std::condition_variable cambio;
    Estado estado;
  };
  Vigia(std::filesystem::path raiz, std::shared_ptr<Compartido> compartido, std::unique_ptr<Plataforma> plataforma);

  std::filesystem::path raiz_;
  std::shared_ptr<Compartido> compartido_;
  std::mutex observador_;
  std::unique_ptr<Plataforma> plataforma_;
  std::atomic<std::uint64_t> contador_{0};
};

// The shared watcher of `carpeta`, or none (registry off, no inotify, a path that does not
// canonicalise).
std::shared_ptr<Vigia> de(const std::filesystem::path& carpeta);

// Replaces the registry's off state with an empty list (tests only; nothing in the system calls it).
void encender_registro();

}  // namespace dorsk_store::vigia
