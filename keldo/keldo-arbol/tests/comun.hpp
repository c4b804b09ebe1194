// Shared by the store's tests: a temporary folder, seeds, small files and signed manifests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"

namespace prueba {

namespace fs = std::filesystem;
using namespace keldo_arbol;

using Carpeta = ::base::prueba::CarpetaTemporal;
using ::base::prueba::escribir;
inline std::string leer(const fs::path& ruta) { return ::base::prueba::leer_todo(ruta); }

inline manifiesto::Semilla semilla(std::uint8_t n) {
  manifiesto::Semilla s;
  s.fill(n);
  return s;
}

inline std::string clave_hex(std::uint8_t n) { return base::hex(manifiesto::clave_publica(semilla(n))); }

// A few types, enough to exercise the packer without the server's table.
inline paquete::Tipos tipos() {
  return {[](std::string_view ruta) -> std::string_view {
            if (ruta.ends_with(".html")) return "text/html; charset=utf-8";
            if (ruta.ends_with(".png")) return "image/png";
            if (ruta.ends_with(".txt") || ruta.ends_with(".css")) return "text/plain; charset=utf-8";
            return "application/octet-stream";
          },
          [](std::string_view tipo) { return tipo.starts_with("text/"); }};
}

// A store with tree "t" declared for the key of seed 1.
struct Tienda {
  Carpeta dir;
  std::shared_ptr<almacen::Almacen> almacen = *almacen::Almacen::abrir(dir.ruta());
  Tienda() { almacen->autorizar({{"t", {clave_hex(1)}}}); }

  // A manifest of tree `arbol` whose single file "/i" holds `contenido`, stored as a blob.
  manifiesto::Manifiesto con_archivo(std::string_view contenido, std::optional<manifiesto::Hash> base,
                                     std::string arbol = "t") {
    manifiesto::Manifiesto m;
    m.arbol = std::move(arbol);
    m.base = base;
    m.entradas["/i"] = {*almacen->poner(base::vista(contenido)), contenido.size(), "text/plain", {}};
    return m;
  }

  manifiesto::Hash publicar(std::string_view contenido) {
    std::optional<manifiesto::Hash> base;
    if (auto v = almacen->vigente("t")) base = v->hash;
    auto r = almacen->publicar("t", manifiesto::firmar(con_archivo(contenido, base), semilla(1)));
    EXPECT_TRUE(r.ok()) << (r ? "" : almacen::mensaje(r.error()));
    return r ? *r : manifiesto::Hash{};
  }
};

}  // namespace prueba
