// The mirror's operations from the command line, for the tests that drive them from outside
// (parse5 cross-checks, Chromium probes, random inputs).
//   espejo-dev roundtrip FILE...           each page parsed and serialized again
//   espejo-dev aplicar PAGE CHANGES.json   the edited page, or the refusal (en-US) on stderr
//   espejo-dev editable PAGE BASE          the editable view, with empty editor texts
//   espejo-dev lint ROOT                   one line per broken reference
//   espejo-dev sanear FILE                 the file's body sanitized (for random inputs)
#include <cstdio>
#include <iostream>
#include <string>

#include "base/archivo.hpp"
#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/dom.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace {

std::string leer(const char* ruta) {
  auto b = base::leer_archivo(ruta);
  if (!b) {
    std::cerr << base::mensaje(b.error()) << "\n";
    std::exit(2);
  }
  return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

int uso() {
  std::cerr << "usage: espejo-dev roundtrip FILE... | aplicar PAGE CHANGES.json | editable PAGE BASE | lint ROOT | "
               "sanear FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace dom = pelmo_espejo::dom;
  if (argc < 3) return uso();
  const std::string orden = argv[1];
  if (orden == "roundtrip") {
    for (int i = 2; i < argc; ++i) std::cout << dom::serializar(*dom::parsear(leer(argv[i])));
  } else if (orden == "sanear" && argc == 3) {
    dom::NodoPtr doc = dom::parsear(leer(argv[2]));
    if (dom::NodoPtr body = dom::buscar(doc, "body")) dom::sanear(*body);
    std::cout << dom::serializar(*doc);
  } else if (orden == "aplicar" && argc == 4) {
    auto cambios = dom::leer_cambios(leer(argv[3]));
    if (!cambios) {
      std::cerr << cambios.error() << "\n";
      return 1;
    }
    auto pagina = dom::aplicar(leer(argv[2]), *cambios);
    if (!pagina) {
      std::cerr << pagina.error().en("en-US") << "\n";
      return 1;
    }
    std::cout << *pagina;
  } else if (orden == "editable" && argc == 4) {
    std::cout << dom::para_editar(leer(argv[2]), argv[3], "", "", "{}");
  } else if (orden == "lint" && argc == 3) {
    for (const pelmo_core::Defecto& d : pelmo_espejo::lint(argv[2])) std::cout << d.renglon("en-US") << "\n";
  } else {
    return uso();
  }
  return 0;
}
