// New blobs stored together, as one publication's files are. Each is written under a temporary
// name in its group folder with no sync of its own; `asentar` then makes all their bytes durable
// at once (one `syncfs` of the store's file system), gives each its name, and makes the names
// durable (a second `syncfs`). So a crash at any point leaves every blob whole under its name or
// absent, never torn, at the cost of two syncs for the lot rather than two per blob. Only after
// `asentar` may a manifest name the blobs. Temporary files a killed writer leaves are removed by
// the store's gc; a lote dropped before `asentar` removes its own. `poner` and `poner_archivo`
// may run on several threads at once; `asentar` runs alone.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_arbol/almacen.hpp"

namespace keldo_arbol::almacen {

class Lote {
 public:
  explicit Lote(const Almacen& almacen) : almacen_(almacen) {}
  ~Lote();
  Lote(const Lote&) = delete;
  Lote& operator=(const Lote&) = delete;

  // Writes `bytes` as the blob `h` (their hash, which the caller computed).
  ::base::Resultado<void, ErrorIO> poner(::base::VistaBytes bytes, const Hash& h);
  // Copies the file at `origen` in pieces as the blob `esperado`; fails, keeping nothing of it,
  // when its bytes no longer hash to `esperado`.
  ::base::Resultado<void, ErrorIO> poner_archivo(const std::filesystem::path& origen, const Hash& esperado);
  // Makes every blob written so far durable under its name.
  ::base::Resultado<void, ErrorIO> asentar();

 private:
  struct Pendiente {
    std::filesystem::path temporal;
    std::filesystem::path destino;
  };
  // A new temporary file beside the blob `h`'s place, filled by `llenar`; recorded for
  // `asentar` only when filled and closed without fault, removed otherwise.
  ::base::Resultado<void, ErrorIO> escribir(const Hash& h,
                                            const std::function<::base::Resultado<void, ErrorIO>(int fd)>& llenar);

  const Almacen& almacen_;
  std::mutex mutex_;  // guards `pendientes_` while blobs are written
  std::vector<Pendiente> pendientes_;
};

}  // namespace keldo_arbol::almacen
