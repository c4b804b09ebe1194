// The other server as a judge of the fixtures: whether `caddy adapt` accepts a Caddyfile,
// offline and with its home and data folders in a temporary folder.
#pragma once

#include <string>

#include "base/prueba.hpp"

namespace keldo_importar::prueba {

inline bool caddy_acepta(const std::string& caddyfile, std::string* salida = nullptr) {
  base::prueba::CarpetaTemporal dir;
  const auto archivo = dir.escribir("Caddyfile", caddyfile);
  const std::string d = dir.ruta().string();
  auto r = base::prueba::ejecutar("HOME='" + d + "' XDG_CONFIG_HOME='" + d + "' XDG_DATA_HOME='" + d +
                                  "' caddy adapt --adapter caddyfile --config '" + archivo.string() + "' 2>&1");
  if (salida) *salida = r.salida;
  return r.codigo == 0;
}

}  // namespace keldo_importar::prueba
