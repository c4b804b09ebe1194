#include "keldo_core/funcion.hpp"

#include "base/binario.hpp"

namespace keldo_core::funcion {

base::Resultado<base::Bytes, std::string> codificar_almacen(const Almacen& almacen) {
  base::binario::Escritor e;
  e.cuenta(almacen.size());
  for (const auto& [clave, valor] : almacen) {
    e.bytes(clave);
    e.bytes(valor);
  }
  return std::move(e).datos();
}

base::Resultado<Almacen, std::string> decodificar_almacen(base::VistaBytes bytes) {
  using base::binario::mensaje;
  base::binario::Lector l(bytes);
  // Each entry takes at least two bytes (two empty lengths), so a hostile count is refused
  // before it drives the loop.
  auto n = l.cuenta(2);
  if (!n) return base::fallo(std::string(mensaje(n.error())));
  Almacen almacen;
  for (std::size_t i = 0; i < *n; ++i) {
    auto clave = l.bytes();
    if (!clave) return base::fallo(std::string(mensaje(clave.error())));
    auto valor = l.bytes();
    if (!valor) return base::fallo(std::string(mensaje(valor.error())));
    almacen.insert_or_assign(std::move(*clave), std::move(*valor));
  }
  return almacen;
}

}  // namespace keldo_core::funcion
