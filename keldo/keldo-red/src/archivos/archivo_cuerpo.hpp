// File bodies with the read strategy spelled out. `cuerpo::archivo` with a pool reads what the
// page cache holds inside the poll and hands only the rest to the pool; `cache_primero` false
// sends every read to the pool (to exercise that path).
#pragma once

#include "keldo_red/cuerpo.hpp"

namespace keldo_red::cuerpo {

base::Resultado<Cuerpo, std::error_code> archivo_en(std::shared_ptr<const base::Descriptor> archivo, uint64_t inicio,
                                                    uint64_t cuenta, Piscina* piscina, bool cache_primero);

}  // namespace keldo_red::cuerpo
