// Hosts of web addresses: domains through IDNA, IPv4 in its legacy forms, IPv6, and the
// opaque hosts of non-special schemes. The result is the host's serialization.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace foreign_url {

std::optional<std::string> leer_host(std::string_view entrada, bool opaco);

}  // namespace foreign_url
