/*
 * Prints the server's list of bans, either as it stands or as nftables commands that recreate the
 * bans still running. The file is read whole and must be valid UTF-8 before a byte is printed. For
 * nftables, each line gives an address and an expiry in Unix seconds, and the current time turns
 * that expiry into a timeout.
 */
#include "keldo_cli/baneos.hpp"

#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "keldo_red/topes.hpp"
#include "leer.hpp"

namespace keldo {

namespace {

// Far above any list of bans the server writes; a larger file is refused, not read.
constexpr std::size_t kTopeLista = std::size_t{256} << 20;

// The next white-space-separated piece of `resto`, which moves past it; empty at the end.
std::string_view siguiente_pieza(std::string_view& resto) {
  // Moves by whole characters, so white space of several bytes also separates pieces.
  resto.remove_prefix(base::espacios_al_inicio(resto));
  std::size_t i = 0;
  while (i < resto.size() && base::espacios_al_inicio(resto.substr(i)) == 0) i += base::leer_escalar(resto.substr(i)).largo;
  const std::string_view pieza = resto.substr(0, i);
  resto.remove_prefix(i);
  return pieza;
}

// Reads a whole decimal number with at most one leading plus, which from_chars alone would refuse.
// Empty text, trailing characters and overflow give nothing.
std::optional<std::uint64_t> segundos(std::string_view texto) {
  if (texto.starts_with('+')) texto.remove_prefix(1);
  std::uint64_t valor = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (texto.empty() || error != std::errc() || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

}  // namespace

std::string lista_a_nft(std::string_view texto, std::string_view tabla, std::uint64_t ahora) {
  std::string salida;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    texto.remove_prefix(fin == std::string_view::npos ? texto.size() : fin + 1);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    const std::string_view direccion = siguiente_pieza(linea);
    const auto ip = keldo_red::topes::Ip::leer(direccion);
    const auto hasta = segundos(siguiente_pieza(linea));
    // Lines without an address or a future expiry are skipped. An expiry equal to now is dropped
    // too, so the timeout below is at least one second.
    if (!ip || !hasta || *hasta <= ahora) continue;
    const std::string elemento = std::string(tabla) + (ip->v6 ? " ban6 { " : " ban4 { ") + ip->texto();
    // Deleting a missing element fails, so it is added first; deleting it then lets the last add
    // set a fresh timeout. An expiry of 1600 at time 1000 gives 600s.
    salida += "add element " + elemento + " }\n";
    salida += "delete element " + elemento + " }\n";
    salida += "add element " + elemento + " timeout " + std::to_string(*hasta - ahora) + "s }\n";
  }
  return salida;
}

base::Resultado<void, std::string> listar_baneos(const BanList& cmd, std::ostream& out) {
  auto texto = leer_regular(cmd.file, kTopeLista);
  if (!texto) return base::fallo(texto.error());
  if (!base::utf8_valido(*texto)) return base::fallo(cmd.file.string() + ": " + std::strerror(EILSEQ));
  if (!cmd.nft) {
    out << *texto;
  } else {
    const auto desde_1970 = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as zero instead of wrapping to a huge number.
    out << lista_a_nft(*texto, cmd.table, desde_1970 > 0 ? static_cast<std::uint64_t>(desde_1970) : 0);
  }
  out.flush();
  return {};
}

}  // namespace keldo
