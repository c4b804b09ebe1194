#include "catalogo.hpp"

// Stand-in until the catalog library lands: behaves as an empty catalog, which renders every
// identifier as itself.
namespace pelmo_core::catalogo {

std::string texto(std::string_view, const char* id) { return id; }

std::string texto(std::string_view, const char* id, const Pares&) { return id; }

}  // namespace pelmo_core::catalogo
