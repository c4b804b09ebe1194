// What the route walk may ask of the world, and the state one walk carries from route to
// route. The walk does no input or output itself: every file or tree question goes through
// `Mundo`, which request serving answers from the disk and the tree store, and tests from
// memory. One `Mundo` serves every walk at once, so its answers must be safe to ask
// concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldo_core/modelo.hpp"
#include "keldo_core/normal.hpp"
#include "keldo_core/redirecciones.hpp"

namespace keldo_core::marcha {

// What a path is under a root. Unreadable, missing and anything else are all `Nada`.
enum class Tipo : uint8_t { Archivo, Directorio, Nada };

class Mundo {
 public:
  virtual ~Mundo() = default;
  // `ruta` is canonical. Errors reach the walk only as `Nada`.
  virtual Tipo existe(const modelo::Raiz& raiz, std::string_view ruta) const = 0;
  // The redirect table's answer for the canonical path and the query (empty when none);
  // a directory root has no table.
  virtual std::optional<redirecciones::Destino> redireccion(const modelo::Raiz& raiz, std::string_view ruta,
                                                            std::string_view consulta) const = 0;
};

// (name, value): a value sets the header, none removes it.
using Cabeceras = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The walk state of one request, made once the path is canonical. Matching routes change it
// through their actions, and the changes carry on to the routes after them.
struct Recorrido {
  std::string camino;
  std::string consulta;  // without "?"
  Cabeceras cabeceras_respuesta;
  Cabeceras cabeceras_pedido;
  std::vector<modelo::Codificacion> codificaciones;
  std::string_view host;     // the canonical host, held by the walk
  std::string_view esquema;  // "https" or "http"

  // Templates are always filled from the state as it stands.
  std::string llenar(const modelo::Plantilla& p) const { return llenar(p.texto()); }
  std::string llenar(std::string_view plantilla) const {
    return modelo::Plantilla::llenar_texto(plantilla, camino, consulta, host, esquema);
  }
  // For a template whose result is read back as a request target (a file candidate, a rewrite):
  // the path goes in URL form, so normalizing the result decodes it back to exactly `camino`,
  // never a second time, and a "?" in the result comes from the template or the query, never
  // from the path itself ("/a%3Fb" names the file "a?b").
  std::string llenar_destino(const modelo::Plantilla& p) const {
    return modelo::Plantilla::llenar_texto(p.texto(), normal::codificar(camino), consulta, host, esquema);
  }
  // Whether the candidate `p` names is `camino` itself, with no filling or normalizing to do:
  // the bare "{path}" while `camino` is in normal form (a stripped prefix may leave it not).
  bool da_camino(const modelo::Plantilla& p) const { return p.texto() == "{path}" && normal::es_normal(camino); }
};

}  // namespace keldo_core::marcha
