// Addresses written out in tests: parsed, and assumed valid.
#pragma once

#include <string_view>

#include "foreign_url/url.hpp"

namespace pelmo_absorber::prueba {

inline foreign_url::Url url(std::string_view s) { return *foreign_url::Url::parsear(s); }

}  // namespace pelmo_absorber::prueba
