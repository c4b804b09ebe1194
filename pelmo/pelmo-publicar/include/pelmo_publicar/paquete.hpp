// A projected site as the packages it is published in: the public tree, with compressed
// variants and the projection's immutable patterns, and, when the site has members-only
// files, a second tree "{name}-members" without either. Pages held in memory are copied
// into the package; pages that refer to a file stay references, read when their blob is
// stored or sent, so large media are never loaded whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_publicar {

using ErrorIO = keldo_arbol::paquete::ErrorIO;
using keldo_arbol::paquete::Paquete;

::base::Resultado<Paquete, ErrorIO> paquete(std::string_view arbol, const pelmo_proyectar::Salida& salida);
// None when the projection has no members-only files.
::base::Resultado<std::optional<Paquete>, ErrorIO> paquete_miembros(std::string_view arbol,
                                                                    const pelmo_proyectar::Salida& salida);
std::string arbol_miembros(std::string_view arbol);

// What publishing a package would change, each list in path byte order.
struct Cambios {
  std::vector<std::string> agregadas;
  std::vector<std::string> quitadas;
  std::vector<std::string> cambiadas;  // same path, other bytes

  bool operator==(const Cambios&) const = default;
};
Cambios cambios(const keldo_arbol::manifiesto::Manifiesto* actual, const Paquete& nuevo);

// Publishes one package into the local store at `almacen` (made when missing), the seed in hand
// being the authority: this call alone allows its key for the package's tree. A failure is the
// store's text (it cannot be opened) or the refusal's.
::base::Resultado<keldo_arbol::paquete::Publicado, std::string> publicar_en_almacen(
    const std::filesystem::path& almacen, const Paquete& paquete, const keldo_arbol::manifiesto::Semilla& semilla,
    std::string_view nota);

}  // namespace pelmo_publicar
