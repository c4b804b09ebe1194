/*
 * Builds the daemon's socket path from the runtime folder or, when that is unset or not valid
 * UTF-8, from the login uid. `socket_por_defecto` only gathers the real inputs for `socket_de`,
 * which tests can call with their own.
 */
#include "lokia_verbo/socket.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/espacios.hpp"
#include "base/utf8.hpp"

namespace lokia_verbo {

namespace {
// The kernel's value for a login uid that was never set, -1 as an unsigned number.
constexpr uint32_t kSinUsuario = 4294967295u;
constexpr uint32_t kPorDefecto = 1000;

uint32_t usuario(const std::filesystem::path& loginuid) {
  std::ifstream f(loginuid);
  if (!f) return kPorDefecto;
  std::stringstream s;
  s << f.rdbuf();
  const std::string texto = s.str();
  const std::string_view t = base::recortar_espacios(texto);
  uint32_t n = 0;
  const auto [fin, error] = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars stops at the first character that is no digit, so "12x" is caught by the comparison
  // with the end.
  if (t.empty() || error != std::errc() || fin != t.data() + t.size() || n == kSinUsuario) return kPorDefecto;
  return n;
}
}  // namespace

std::string socket_de(const std::optional<std::string>& xdg, const std::filesystem::path& loginuid) {
  if (xdg && base::utf8_valido(*xdg)) return (std::filesystem::path(*xdg) / "verbo.sock").string();
  return "/tmp/verbo-" + std::to_string(usuario(loginuid)) + ".sock";
}

std::string socket_por_defecto() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return socket_de(xdg ? std::optional<std::string>(xdg) : std::nullopt, "/proc/self/loginuid");
}

bool es_compartido(const std::string& socket) { return socket.starts_with("/tmp/verbo-"); }

}  // namespace lokia_verbo
