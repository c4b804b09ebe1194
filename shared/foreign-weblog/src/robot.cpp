/*
 * Looks for known robot markers anywhere in a lower-cased copy of the user agent.
 */
#include <array>
#include <string_view>

#include "foreign_weblog/acceso.hpp"

namespace foreign_weblog {
namespace {

// Markers must be written in lower case, since only the agent is folded before the search;
// "Googlebot" matches through "bot".
constexpr std::array<std::string_view, 12> kMarcas = {
    "bot",     "crawl",  "spider", "slurp",          "curl",                "wget",
    "python-requests", "libwww", "scrapy", "headlesschrome", "facebookexternalhit", "monitoring"};

}  // namespace

bool Acceso::es_robot() const {
  if (!agente) return false;
  std::string minusculas = *agente;
  for (char& c : minusculas) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view marca : kMarcas) {
    if (minusculas.find(marca) != std::string::npos) return true;
  }
  return false;
}

}  // namespace foreign_weblog
