// Files taken out of a folder at once and their space given back later. The name goes now; the
// file itself goes with its last descriptor, which a thread of its own, at the lowest priority,
// closes once the `Retiro` is dropped. A file system that hands freed blocks back to the device
// as it frees them (ext4 mounted with `discard`) waits on the device for every removed file, and
// nobody waits for that any more. Across the process at most a quarter of the descriptor limit
// is held so; past that, and when the file cannot be held, it is removed and freed in place.
#pragma once

#include <mutex>
#include <vector>

namespace pelmo_panel::aprobacion {

class Retiro {
 public:
  Retiro() = default;
  Retiro(const Retiro&) = delete;
  Retiro& operator=(const Retiro&) = delete;
  ~Retiro();

  // As `unlinkat(carpeta, nombre, 0)`: 0, or the errno it failed with. Safe from several threads.
  int quitar(int carpeta, const char* nombre);

 private:
  std::mutex m_;
  std::vector<int> retenidos_;
};

}  // namespace pelmo_panel::aprobacion
