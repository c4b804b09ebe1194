// A stand-in for `pelmo build` until the verb runs the projection: reads a site folder,
// projects it and writes every public file below the output folder.
//   pelmo_construir SITE OUT
#include <cstdio>

#include "pelmo_core/carpeta.hpp"
#include "pelmo_proyectar/proyectar.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelmo_construir SITE OUT\n");
    return 2;
  }
  auto leido = pelmo_core::carpeta::leer(argv[1]);
  if (!leido) {
    for (const auto& d : leido.error()) std::fprintf(stderr, "%s\n", d.renglon("en-US").c_str());
    return 1;
  }
  auto salida = pelmo_proyectar::proyectar(leido->proyecto, {});
  if (!salida) {
    for (const auto& d : salida.error()) std::fprintf(stderr, "%s\n", d.renglon("en-US").c_str());
    return 1;
  }
  for (const auto& p : salida->paginas)
    if (auto r = p.escribir_en(argv[2]); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  std::printf("%zu files\n", salida->paginas.size());
  return 0;
}
