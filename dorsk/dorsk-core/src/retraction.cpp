/*
 * Returns one fixed message, whatever retraction error is passed in.
 */
#include "dorsk_core/retraction.hpp"

namespace dorsk_core::retraction {

std::string_view mensaje(RetractionError) { return "firma de la retracción no verifica"; }

}  // namespace dorsk_core::retraction
