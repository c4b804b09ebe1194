// Shared by the store's tests: a temporary folder, seeds, small files and signed manifests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/codificacion.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"

namespace prueba {

namespace fs = std::filesystem;
using namespace keldo_arbol;

class Carpeta {
 public:
  Carpeta() {
    std::string plantilla = (fs::temp_directory_path() / "arbol-XXXXXX").string();
    ruta_ = ::mkdtemp(plantilla.data());
  }
  ~Carpeta() {
    std::error_code ec;
    fs::permissions(ruta_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(ruta_, ec);
  }
  const fs::path& ruta() const { return ruta_; }
  fs::path operator/(const std::string& s) const { return ruta_ / s; }

 private:
  fs::path ruta_;
};

inline void escribir(const fs::path& ruta, std::string_view contenido) {
  fs::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary) << contenido;
}

inline std::string leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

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
