#include "dorsk_object/objeto.hpp"

#include "base/binario.hpp"
#include "base/blake3.hpp"

namespace dorsk_object {

Id hash_objeto(const Objeto& objeto) {
  // The same bytes as `Objeto::serializar`, hashed as they stream so content is never copied.
  base::blake3::Hasher h;
  base::binario::Escritor cabecera;
  cabecera.varint(objeto.bytes.size());
  h.actualizar(cabecera.datos());
  h.actualizar(objeto.bytes);
  base::binario::Escritor cola;
  cola.cuenta(objeto.refs.size());
  for (const Id& r : objeto.refs) cola.fijo(r);
  h.actualizar(cola.datos());
  return h.finalizar();
}

}  // namespace dorsk_object
