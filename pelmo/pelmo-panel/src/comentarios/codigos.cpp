/*
 * Holds the small conversions behind comments: bytes to and from text, a text to its BLAKE3
 * digest, an error code to a JSON reply, and a page path to the file it names.
 */
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/espacios.hpp"
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

std::string hex(base::VistaBytes bytes) { return base::hex(bytes); }

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> de_hex(std::string_view texto) {
  texto = base::recortar_espacios(texto);
  // Two digits per byte: 32 bytes need exactly 64, after the outer white space is cut.
  if (texto.size() != 2 * N) return std::nullopt;
  const auto bytes = base::desde_hex(texto);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}
// The template's body is visible only in this source, so other sources can link just these two
// sizes; a new one needs its own line.
template std::optional<std::array<std::uint8_t, 32>> de_hex<32>(std::string_view);
template std::optional<std::array<std::uint8_t, 64>> de_hex<64>(std::string_view);

std::string b64(base::VistaBytes bytes) { return base::base64(bytes); }

Id alfa(std::string_view texto) { return base::blake3::hash(base::vista(texto)); }

Respuesta error(std::uint16_t estado, std::string_view codigo) {
  return json_r(estado, {{"error", codigo}, {"ok", false}});
}

std::optional<std::string> archivo_de(std::string_view pagina) {
  if (pagina.empty() || pagina.front() != '/') return std::nullopt;
  for (std::string_view resto = pagina;;) {
    const auto barra = resto.find('/');
    // Only a whole ".." segment is refused: "/a/../b" fails, "/a..b" passes.
    if (resto.substr(0, barra) == "..") return std::nullopt;
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  if (pagina.find_first_of("#?") != std::string_view::npos) return std::nullopt;
  if (pagina.back() == '/') return std::string(pagina) + "index.html";
  return std::string(pagina);
}

}  // namespace pelmo_panel::comentarios
