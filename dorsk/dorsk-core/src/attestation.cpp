/*
 * Returns one fixed message, whatever attestation error is passed in.
 */
#include "dorsk_core/attestation.hpp"

namespace dorsk_core::attestation {

std::string_view mensaje(AttestationError) { return "firma de la atestación no verifica"; }

}  // namespace dorsk_core::attestation
