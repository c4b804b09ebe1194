// A key pair at rest: the 85-byte blob of `dorsk_core::identity::Keypair::encrypt` as the whole
// file. Saving replaces the file atomically with mode 0600, so a failed write never leaves the
// only copy truncated and nobody else can read the sealed seed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/archivo.hpp"
#include "base/resultado.hpp"
#include "dorsk_core/identity.hpp"

namespace dorsk_store::keypair_file {

struct KeypairFileError {
  enum class Tipo { Io, Crypto };
  Tipo tipo;
  std::string texto;  // Io: the system's text; Crypto: the blob error's display
};

// "io: " or "crypto: " and the cause.
std::string mensaje(const KeypairFileError& e);

base::Resultado<dorsk_core::identity::Keypair, KeypairFileError> load(const std::filesystem::path& ruta,
                                                                     std::string_view passphrase);
base::Resultado<void, KeypairFileError> save(const dorsk_core::identity::Keypair& par,
                                             const std::filesystem::path& ruta, std::string_view passphrase);

}  // namespace dorsk_store::keypair_file
