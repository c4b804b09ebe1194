// Where the local embedding daemon listens unless told otherwise: "$XDG_RUNTIME_DIR/verbo.sock",
// else "/tmp/verbo-{login uid}.sock" (uid 1000 when the login uid is unset or unreadable).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lokia_verbo {

std::string socket_por_defecto();

// The same rule over given inputs: the variable's value, and the file holding the login uid.
std::string socket_de(const std::optional<std::string>& xdg_runtime_dir, const std::filesystem::path& loginuid);

// True for the shared /tmp fallback, where any local user could have bound the name first.
bool es_compartido(const std::string& socket);

}  // namespace lokia_verbo
