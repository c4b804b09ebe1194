// Ranking counted keys, for "most viewed" style summaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace foreign_weblog::resumen {

// The at most `n` pairs with the highest counts, highest first; equal counts keep ascending
// byte order of their keys.
std::vector<std::pair<std::string, std::uint64_t>> top(std::map<std::string, std::uint64_t> cuentas,
                                                        std::size_t n);

}  // namespace foreign_weblog::resumen
