// The .vec encoder alone: an index of N chunks of dimension D, encoded R times; prints the
// float bytes encoded per second (MB/s), to set beside numpy writing the same matrix.
//   sentido_codificar N D R
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "keldo_core/sentido.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sentido_codificar N D R\n");
    return 2;
  }
  const auto n = std::strtoul(argv[1], nullptr, 10), d = std::strtoul(argv[2], nullptr, 10),
             r = std::strtoul(argv[3], nullptr, 10);
  auto i = keldo_core::sentido::IndiceSentido::nuevo("es", {"mini", d, std::nullopt});
  for (unsigned long k = 0; k < n; ++k) {
    i.trozos.push_back({0, "trozo " + std::to_string(k)});
    std::vector<float> v(d);
    for (unsigned long j = 0; j < d; ++j) v[j] = static_cast<float>(k * d + j) * 1e-3f;
    i.vectores.push_back(std::move(v));
  }
  std::size_t total = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (unsigned long k = 0; k < r; ++k) total += i.codificar().size();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.1f\n", static_cast<double>(n * d * 4 * r) / s / 1e6);
  return total == 0;
}
