// What `pelmo publish` and the panel's Publish ship, made the one way both use: the site folder
// read and validated, then projected without drafts (a mirror site: its files as they are, with
// its broken references as warnings), then, as the site file asks, responsive image variants
// (cached in ".pelmo/variantes") and the meaning index (vectors cached in ".pelmo/sentido"; a
// daemon that fails costs only a warning). Prints nothing: callers show the defects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_publicar {

struct OpcionesConstruir {
  bool borradores = false;  // `pelmo build --drafts`; never for a publication
};

struct Construido {
  pelmo_proyectar::Salida salida;
  std::vector<pelmo_core::Defecto> defectos;  // warnings only; each shown once
};

struct NoConstruido {
  enum class Por : std::uint8_t {
    Ilegible,  // the folder is no site: the defects that stopped the reading
    Errores,   // reading, validation or projection found errors
    Disco,     // a file could not be read: the last defect holds the system's raw text
  };
  Por por = Por::Errores;
  std::vector<pelmo_core::Defecto> defectos;  // errors and the warnings found before them
};

base::Resultado<Construido, NoConstruido> construir(const std::filesystem::path& carpeta,
                                                    OpcionesConstruir opciones = {});

// A projection validates the site again and hands back validation's warnings among its own:
// `defectos` without one copy of each of `validados`, so that nothing shows twice.
std::vector<pelmo_core::Defecto> sin_los_de_validar(std::vector<pelmo_core::Defecto> defectos,
                                                    const std::vector<pelmo_core::Defecto>& validados);

}  // namespace pelmo_publicar
