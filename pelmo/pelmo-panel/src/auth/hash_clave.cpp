/*
 * Hashes text for hash tables with BLAKE3 under a random key, drawn once per process on first use.
 * Values differ between runs, so they must not be stored or shared between processes.
 */
#include "pelmo_panel/hash_clave.hpp"

#include <cstring>

#include "base/aleatorio.hpp"
#include "base/blake3.hpp"

namespace pelmo_panel {

namespace {
const base::blake3::Clave& clave() {
  static const base::blake3::Clave k = [] {
    base::blake3::Clave c{};
    base::llenar_aleatorio(c);
    return c;
  }();
  return k;
}
}  // namespace

std::size_t HashClave::operator()(std::string_view texto) const noexcept {
  const auto d = base::blake3::hash_con_clave(clave(), base::vista(texto));
  std::size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

}  // namespace pelmo_panel
