/*
 * Scores how alike two names are and picks the candidates close enough to suggest. parecidos runs
 * jaro on each candidate, drops those at 0.7 or below and sorts the rest by score.
 */
#include "similitud.hpp"

#include <algorithm>

namespace foreign_cli {

// "biuld" against "build": the window is 5 / 2 - 1 = 1, all 5 letters match, and "i" and "u" come
// in swapped order, which counts 2, halved to 1. The score is (5/5 + 5/5 + 4/5) / 3, about 0.93.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t ventana = std::max(a.size(), b.size()) / 2;
  // The sizes are unsigned, so subtracting from 0 would wrap to a huge window.
  ventana = ventana > 0 ? ventana - 1 : 0;
  std::vector<bool> usado_b(b.size(), false);
  std::vector<char> comunes_a;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t desde = i > ventana ? i - ventana : 0;
    std::size_t hasta = std::min(b.size(), i + ventana + 1);
    for (std::size_t j = desde; j < hasta; ++j) {
      if (!usado_b[j] && a[i] == b[j]) {
        // Each character of b can be matched once, so repeated letters in a do not all count
        // against the same one.
        usado_b[j] = true;
        comunes_a.push_back(a[i]);
        break;
      }
    }
  }
  // Returning here also keeps the formula below from dividing by m = 0.
  if (comunes_a.empty()) return 0.0;
  std::size_t transposiciones = 0, k = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!usado_b[j]) continue;
    // comunes_a holds one character per used position of b, so k stays in range.
    if (b[j] != comunes_a[k]) ++transposiciones;
    ++k;
  }
  double m = static_cast<double>(comunes_a.size());
  return (m / a.size() + m / b.size() + (m - transposiciones / 2.0) / m) / 3.0;
}

std::vector<std::string> parecidos(std::string_view escrito, const std::vector<std::string>& candidatos) {
  std::vector<std::pair<double, std::string>> puntuados;
  for (const auto& c : candidatos) {
    double s = jaro(escrito, c);
    if (s > 0.7) puntuados.emplace_back(s, c);
  }
  // A stable sort keeps candidates with equal scores in the order they were given.
  std::stable_sort(puntuados.begin(), puntuados.end(), [](auto& x, auto& y) { return x.first > y.first; });
  std::vector<std::string> out;
  for (auto& [_, c] : puntuados) out.push_back(std::move(c));
  return out;
}

}  // namespace foreign_cli
