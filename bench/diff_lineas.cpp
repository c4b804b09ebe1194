// The foreign_diff side of imagenes.sh: the minimal line diff of two files; prints the
// number of removed and inserted lines, as `diff --minimal | grep -c '^[<>]'` counts them.
#include <cstdio>
#include <fstream>
#include <string>

#include "foreign_diff/diff.hpp"

static std::string leer(const char* ruta) {
  std::ifstream f(ruta, std::ios::binary | std::ios::ate);
  std::string s(static_cast<std::size_t>(f.tellg()), '\0');
  f.seekg(0).read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: diff_lineas OLD NEW\n");
    return 2;
  }
  const std::string a = leer(argv[1]), b = leer(argv[2]);
  std::size_t cambios = 0;
  for (const auto& op : foreign_diff::comparar(foreign_diff::lineas(a), foreign_diff::lineas(b)))
    if (op.clase != foreign_diff::Clase::Igual) cambios += op.largo_viejo + op.largo_nuevo;
  std::printf("%zu\n", cambios);
  return 0;
}
