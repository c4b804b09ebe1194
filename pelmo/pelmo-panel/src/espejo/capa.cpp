#include "espejo/capa.hpp"

#include <openssl/sha.h>

#include "base/bytes.hpp"
#include "base/codificacion.hpp"

namespace pelmo_panel::capa {

namespace {

std::string_view texto_de(std::string_view nombre) {
  for (const Incorporado& i : incorporados())
    if (i.nombre == nombre) return i.texto;
  return {};  // every name is embedded by the build; a missing one shows at once in the tests
}

}  // namespace

std::string_view script() { return texto_de("pelmo-capa.js"); }
std::string_view estilo() { return texto_de("pelmo-capa.css"); }

const std::string& politica() {
  static const std::string p = [] {
    const std::string_view s = script();
    unsigned char resumen[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), resumen);
    return "script-src 'sha256-" + base::base64(base::VistaBytes(resumen, sizeof resumen)) +
           "'; object-src 'none'";
  }();
  return p;
}

}  // namespace pelmo_panel::capa
