// The mirror's operations from the command line, for the tests that drive them from outside
// (parse5 cross-checks, Chromium probes, random inputs).
//   espejo-dev roundtrip FILE...           each page parsed and serialized again
//   espejo-dev aplicar PAGE CHANGES.json   the edited page, or the refusal (en-US) on stderr
//   espejo-dev editable PAGE BASE          the editable view, with empty editor texts
//   espejo-dev lint ROOT                   one line per broken reference
//   espejo-dev sanear FILE                 the file's body sanitized (for random inputs)
// The design tools, each printing its result as JSON:
//   espejo-dev paleta ROOT | color ROOT FROM TO | tipografias ROOT | familia ROOT OLD NEW |
//              fuentes ROOT SERVICE_DIR FAMILY... | restaurar ROOT VERSION_DIR
// Their before-write function keeps each file it is shown as ROOT/.pelmo/antes/<route>; the
// downloader of `fuentes` reads https://HOST/PATH?QUERY from SERVICE_DIR/HOST/PATH?QUERY, a
// stand-in of the web-font service without the network.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/archivo.hpp"
#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/dom.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_espejo/paleta.hpp"
#include "pelmo_espejo/restaurar.hpp"
#include "pelmo_espejo/tipografia.hpp"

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
               "sanear FILE | paleta ROOT | color ROOT FROM TO | tipografias ROOT | familia ROOT OLD NEW | "
               "fuentes ROOT SERVICE_DIR FAMILY... | restaurar ROOT VERSION_DIR\n";
  return 2;
}

namespace fs = std::filesystem;
using pelmo_espejo::ErrorES;

// Keeps what it is shown as ROOT/.pelmo/antes/<route>.
pelmo_espejo::AntesDeEscribir guardar_en(const fs::path& raiz) {
  return [raiz](std::string_view ruta, std::string_view actual) -> base::Resultado<void, ErrorES> {
    const fs::path copia = raiz / ".pelmo" / "antes" / fs::path(ruta).relative_path();
    std::error_code ec;
    fs::create_directories(copia.parent_path(), ec);
    if (ec) return base::fallo(ErrorES{copia.parent_path().string() + ": " + ec.message()});
    if (auto r = base::reemplazar_archivo(copia, actual); !r) return base::fallo(ErrorES{base::mensaje(r.error())});
    return {};
  };
}

// https://HOST/PATH?QUERY read from SERVICE_DIR/HOST/PATH?QUERY.
pelmo_espejo::tipografia::Descargador servicio_en(const fs::path& carpeta) {
  return [carpeta](std::string_view url) -> base::Resultado<base::Bytes, std::string> {
    constexpr std::string_view kEsquema = "https://";
    const std::string_view resto = url.starts_with(kEsquema) ? url.substr(kEsquema.size()) : std::string_view();
    const fs::path relativa = fs::path(resto).lexically_normal();
    if (resto.empty() || relativa.is_absolute() || *relativa.begin() == "..")
      return base::fallo(std::string(url) + ": not an address of the stand-in service");
    auto b = base::leer_archivo(carpeta / relativa);
    if (!b) return base::fallo(std::string(url) + ": " + base::mensaje(b.error()));
    return std::move(*b);
  };
}

nlohmann::json json_de(const pelmo_espejo::paleta::Cambiado& c) {
  return {{"rutas", c.rutas}, {"reemplazos", c.reemplazos}};
}

template <class R>
int imprimir(const R& r, nlohmann::json (*a_json)(const typename R::Valor&)) {
  if (!r) {
    std::cerr << r.error().texto << "\n";
    return 1;
  }
  std::cout << a_json(*r).dump() << "\n";
  return 0;
}

int diseno(const std::string& orden, int argc, char** argv) {
  namespace paleta = pelmo_espejo::paleta;
  namespace tipografia = pelmo_espejo::tipografia;
  const fs::path raiz = argv[2];
  if (orden == "paleta" && argc == 3) {
    std::cout << nlohmann::json(paleta::paleta(raiz)).dump() << "\n";
  } else if (orden == "color" && argc == 5) {
    const auto de = paleta::leer_hex(argv[3]), a = paleta::leer_hex(argv[4]);
    if (!de || !a) {
      std::cerr << "Colors must be #rrggbb\n";
      return 1;
    }
    return imprimir(paleta::cambiar_color(raiz, *de, *a, guardar_en(raiz)), json_de);
  } else if (orden == "tipografias" && argc == 3) {
    nlohmann::json lista = nlohmann::json::array();
    for (const tipografia::Familia& f : tipografia::tipografias(raiz)) {
      nlohmann::json j = f;
      j["role"] = f.rol();
      lista.push_back(std::move(j));
    }
    std::cout << lista.dump() << "\n";
  } else if (orden == "familia" && argc == 5) {
    if (!tipografia::nombre_valido(argv[3]) || !tipografia::nombre_valido(argv[4])) {
      std::cerr << "invalid font family name\n";
      return 1;
    }
    return imprimir(tipografia::cambiar_familia(raiz, argv[3], argv[4], guardar_en(raiz)), json_de);
  } else if (orden == "fuentes" && argc >= 4) {
    tipografia::Descargador bajar = servicio_en(argv[3]);
    const std::vector<std::string> familias(argv + 4, argv + argc);
    const auto r = tipografia::traer_google(raiz, familias, bajar, guardar_en(raiz));
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    std::cout << nlohmann::json{{"hojas", r->hojas},
                                {"cambiados", r->cambiados},
                                {"faltan", r->faltan},
                                {"fuentes", r->fuentes}}
                     .dump()
              << "\n";
  } else if (orden == "restaurar" && argc == 4) {
    std::vector<pelmo_espejo::restaurar::ArchivoVersion> version;
    for (const auto& [ruta, camino] : pelmo_espejo::archivos(argv[3], std::nullopt))
      version.emplace_back(ruta, leer(camino.c_str()));
    return imprimir(
        pelmo_espejo::restaurar::restaurar(raiz, std::nullopt, version, guardar_en(raiz)),
        +[](const pelmo_espejo::restaurar::Restaurado& r) {
          return nlohmann::json{{"escritos", r.escritos}, {"quitados", r.quitados}};
        });
  } else {
    return uso();
  }
  return 0;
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
    return diseno(orden, argc, argv);
  }
  return 0;
}
