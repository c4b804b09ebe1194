// The binary access-log commands: `log stats` (a summary in the user's locale), `log tail` (the
// last records, one line each) and `log export` (every record as the server's JSON line). Each
// reads one file from its first frame to its end, one frame at a time. A frame that cannot be
// read ends the command with its text; a last frame cut short is where the log ends. Output
// that can no longer be written (a closed pipe) ends the command quietly, as a success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"

namespace keldo::registro {

base::Resultado<void, std::string> estadisticas(const std::filesystem::path& archivo, std::ostream& out);
// n = 0 prints every record. Texts that clients chose are printed with controls made visible.
base::Resultado<void, std::string> cola(const std::filesystem::path& archivo, std::uint64_t n, std::ostream& out);
base::Resultado<void, std::string> exportar(const std::filesystem::path& archivo, std::ostream& out);

// The n largest counts, ties by key in byte order.
std::vector<std::pair<std::string_view, std::uint64_t>> arriba(const std::map<std::string, std::uint64_t>& tabla,
                                                               std::size_t n);

}  // namespace keldo::registro
