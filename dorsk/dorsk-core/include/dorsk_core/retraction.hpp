// A retraction whose signature does not verify; shown through the repository store's error.
#pragma once

#include <string_view>

namespace dorsk_core::retraction {

enum class RetractionError { FirmaInvalida };

std::string_view mensaje(RetractionError e);

}  // namespace dorsk_core::retraction
