// Which known names a mistyped one probably meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace foreign_cli {

// Jaro similarity in [0, 1].
double jaro(std::string_view a, std::string_view b);

// The candidates more similar than 0.7 to `escrito`, most similar first.
std::vector<std::string> parecidos(std::string_view escrito, const std::vector<std::string>& candidatos);

}  // namespace foreign_cli
