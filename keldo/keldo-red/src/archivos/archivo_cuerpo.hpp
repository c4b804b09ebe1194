// File bodies with the read strategy spelled out. `cuerpo::archivo` with a pool reads what the
// page cache holds inside the poll and hands only the rest to the pool; `cache_primero` false
// sends every read to the pool (to exercise that path). A body given an `Oferta` offers the
// whole file, when its first read brings all of it, to the memory of small files.
#pragma once

#include <optional>

#include "en_memoria.hpp"
#include "keldo_red/cuerpo.hpp"

namespace keldo_red::cuerpo {

// The version of the file a body reads, as the request looked at it, and the real time before
// its read began.
struct Oferta {
  archivos::en_memoria::Version version;
  struct ::timespec antes;
};

base::Resultado<Cuerpo, std::error_code> archivo_en(std::shared_ptr<const base::Descriptor> archivo, uint64_t inicio,
                                                    uint64_t cuenta, Piscina* piscina, bool cache_primero,
                                                    std::optional<Oferta> oferta = std::nullopt);

// `cuenta` bytes of `bytes` from `desde` (fewer when it ends first) as one chunk, sharing the buffer.
Cuerpo parte(std::shared_ptr<const base::Bytes> bytes, uint64_t desde, uint64_t cuenta);

}  // namespace keldo_red::cuerpo
