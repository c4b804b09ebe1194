#include "foreign_weblog/resumen.hpp"

#include <algorithm>

namespace foreign_weblog::resumen {

std::vector<std::pair<std::string, std::uint64_t>> top(std::map<std::string, std::uint64_t> cuentas,
                                                        std::size_t n) {
  // Keys are unique, so "count descending, then key ascending" is a total order and a partial
  // sort gives exactly the stable ranking.
  std::vector<std::pair<std::string, std::uint64_t>> pares;
  pares.reserve(cuentas.size());
  while (!cuentas.empty()) {
    auto nodo = cuentas.extract(cuentas.begin());  // ascending key order, keys moved out
    pares.emplace_back(std::move(nodo.key()), nodo.mapped());
  }
  const std::size_t cuantos = std::min(n, pares.size());
  std::partial_sort(pares.begin(), pares.begin() + static_cast<std::ptrdiff_t>(cuantos), pares.end(),
                    [](const auto& a, const auto& b) {
                      return a.second != b.second ? a.second > b.second : a.first < b.first;
                    });
  pares.resize(cuantos);
  return pares;
}

}  // namespace foreign_weblog::resumen
