// The web-font service's files as the mirror's font fetch downloads them: one HTTPS GET per
// address, only to the service's two hosts (compared whole, so a look-alike host that merely
// ends with one is refused), no redirect followed, 30 seconds at most, a fresh client per call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace pelmo_panel {

// Where a download connects and whom it trusts: `conectar` ("host:port") replaces every
// address's own host and port at connection time (the name is still the one TLS verifies);
// `ca` is a file of trusted authorities. Both empty: the address's host, the system's store.
struct ConexionGoogle {
  std::string conectar;
  std::filesystem::path ca;
};

inline constexpr std::size_t kTopeGoogle = 8 * 1024 * 1024;

// The body of a 2xx answer. Fails with "{url}: no es Google Fonts" off the two hosts,
// "{url}: {client's text}" on a transport failure or any other status (a redirect's body is not
// the file), and "{url}: más de 8 MiB" for a longer body, which is never kept in part.
base::Resultado<base::Bytes, std::string> bajar_de_google(std::string_view url, const ConexionGoogle& conexion = {});

}  // namespace pelmo_panel
