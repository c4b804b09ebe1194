// Exclusive locks on directories for the life of a handle: one process holds a directory at a
// time, and openings within that process share its one lock (locks belong to open files, so a
// second lock taken in the same process would refuse itself).
#pragma once

#include <filesystem>
#include <memory>

#include "base/resultado.hpp"

namespace dorsk_store::cerrojo {

// The lock of `dir`, taken or shared; errno on failure (EWOULDBLOCK: another process holds it).
base::Resultado<std::shared_ptr<void>, int> tomar(const std::filesystem::path& dir);

}  // namespace dorsk_store::cerrojo
