// Random text for the readers of outside input: pieces that matter to them, random bytes among.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo_absorber::prueba {

inline std::string al_azar(std::mt19937& azar, const std::vector<std::string_view>& piezas, int maximo) {
  std::uniform_int_distribution<int> cuantas(0, maximo);
  std::uniform_int_distribution<std::size_t> cual(0, piezas.size());
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  for (int i = cuantas(azar); i > 0; --i) {
    const std::size_t k = cual(azar);
    if (k == piezas.size()) s.push_back(static_cast<char>(byte(azar)));
    else s += piezas[k];
  }
  return s;
}

}  // namespace pelmo_absorber::prueba
