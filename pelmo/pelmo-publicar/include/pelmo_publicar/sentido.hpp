// The meaning indexes of a projected site: each indexed document's text cut into chunks, one
// vector per chunk from the local embedding daemon, one "/pelmo-search/<code>.vec" per language
// appended to the output. Vectors are cached on disk by model and chunk text, so an unchanged
// chunk is never sent again; cache trouble is a miss, never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "lokia_verbo_core/provider.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_publicar::sentido {

struct Informe {
  std::uint64_t documentos = 0;
  std::uint64_t trozos = 0;
  std::uint64_t nuevos = 0;  // chunks whose vectors the daemon made in this run
  bool operator==(const Informe&) const = default;
};

// $PELMO_EMBEDDER as it is, else the daemon's default socket.
std::string socket_del_daemon();

// Connects to the daemon at `socket` and appends the files; on an error nothing is appended.
// Blocks the calling thread (the exchanges run on a worker thread of their own).
base::Resultado<Informe, std::string> indexar_con_daemon(pelmo_proyectar::Salida& salida, const std::string& socket,
                                                         const std::optional<std::filesystem::path>& cache);

// The same over any provider (the daemon's client, or a test's).
base::Resultado<Informe, std::string> indexar(pelmo_proyectar::Salida& salida,
                                              const lokia_verbo_core::Provider& proveedor,
                                              const std::optional<std::filesystem::path>& cache);

// BLAKE3 of name, dimension (u64 LE), 0x00, text, as 64 lowercase hex digits.
std::string clave(const lokia_verbo_core::ModelId& modelo, std::string_view texto);
std::optional<std::vector<float>> del_cache(const std::optional<std::filesystem::path>& cache,
                                            const lokia_verbo_core::ModelId& modelo, std::string_view texto);
void al_cache(const std::optional<std::filesystem::path>& cache, const lokia_verbo_core::ModelId& modelo,
              std::string_view texto, const std::vector<float>& valores);

}  // namespace pelmo_publicar::sentido
