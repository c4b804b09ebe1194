#include "pelmo_absorber/salida.hpp"

#include <algorithm>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/utf8.hpp"

namespace pelmo_absorber {

std::string tramo_corto(std::string_view segmento) {
  if (segmento.size() <= 150) return std::string(segmento);
  std::string_view extension;
  if (const auto punto = segmento.rfind('.'); punto != std::string_view::npos) {
    const std::string_view e = segmento.substr(punto);
    if (e.size() <= 12 && e.find('%') == std::string_view::npos) extension = e;
  }
  std::size_t fin = 0;
  for (int n = 0; n < 40 && fin < segmento.size() && segmento[fin] != '%'; ++n)
    fin += std::max<std::size_t>(1, base::largo_utf8(segmento.substr(fin)));
  const auto digest = base::blake3::hash(base::vista(segmento));
  const std::string hex = base::hex(base::VistaBytes(digest.data(), 8));
  return std::string(segmento.substr(0, fin)) + "-h" + hex + std::string(extension);
}

}  // namespace pelmo_absorber
