// Running as another user after the listeners are bound: look the user up, hand it the TLS
// state folder, then switch groups and user for good, checking that root cannot come back.
// The switches go through the C library's wrappers, which apply them to every thread of the
// process, so threads started before the switch do not keep root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/resultado.hpp"

namespace keldo::privilegio {

// (user id, primary group id) of a login name; a name of digits is still a name.
base::Resultado<std::pair<uint32_t, uint32_t>, std::string> ids(std::string_view nombre);

// Gives `carpeta` and everything beneath it to `uid`:`gid`, each folder before its entries.
// Goes by folder descriptors and never follows a symbolic link (a link is changed itself), so
// a link planted in the folder cannot hand over a file outside it. Reports nothing: what
// cannot be changed stays as it is.
void ceder(const std::filesystem::path& carpeta, uint32_t uid, uint32_t gid);

// Switches supplementary groups, then group ids, then user ids (real, effective, saved) to
// the user's; fails if root can be regained afterwards. Gives the ids now in force.
base::Resultado<std::pair<uint32_t, uint32_t>, std::string> bajar_a(std::string_view nombre);

}  // namespace keldo::privilegio
