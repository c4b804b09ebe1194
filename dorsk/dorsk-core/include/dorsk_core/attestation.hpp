// An attestation whose signature does not verify; shown through the repository store's error.
#pragma once

#include <string_view>

namespace dorsk_core::attestation {

enum class AttestationError { FirmaInvalida };

std::string_view mensaje(AttestationError e);

}  // namespace dorsk_core::attestation
