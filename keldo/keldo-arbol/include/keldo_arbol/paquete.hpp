// Packages: a tree being prepared for publication, as the entries of its future manifest
// and, for every blob they name, where its bytes come from. A package is built from a
// directory or file by file, turned into a manifest, and published into a local store
// (`publicar_local`) or sent to a server by the publishing client.
//
// Media types come from the caller (`Tipos`), normally `tipos_del_servidor()`; tests and
// tools may pass their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/archivo.hpp"
#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/manifiesto.hpp"

namespace keldo_arbol::paquete {

using manifiesto::Entrada;
using manifiesto::Entradas;
using manifiesto::Hash;
using manifiesto::Manifiesto;
using manifiesto::ReglaCabecera;
using ErrorIO = ::base::ErrorSistema;

struct Opciones {
  std::vector<std::string> inmutables;   // copied into the manifest
  std::vector<ReglaCabecera> cabeceras;  // copied into the manifest
  bool ocultos = false;                  // `desde_dir` takes names beginning with "."
  bool comprimir = true;                 // `agregar` makes zstd and gzip variants
};

// The content type of a path, and whether a content type is worth compressing. `tipo_de`
// returns a view of text that lives as long as the program.
struct Tipos {
  std::function<std::string_view(std::string_view ruta)> tipo_de;
  std::function<bool(std::string_view tipo)> comprimible;
};

// The serving library's table, so that packed trees and served files carry the same types.
Tipos tipos_del_servidor();

// Where a blob's bytes come from: a file, read whenever needed, or bytes held here.
class Fuente {
 public:
  static Fuente archivo(std::filesystem::path ruta) { return Fuente(std::move(ruta)); }
  static Fuente bytes(::base::Bytes datos) { return Fuente(std::move(datos)); }

  ::base::Resultado<::base::Bytes, ErrorIO> leer() const;
  const std::variant<std::filesystem::path, ::base::Bytes>& origen() const { return origen_; }

 private:
  explicit Fuente(std::variant<std::filesystem::path, ::base::Bytes> o) : origen_(std::move(o)) {}
  std::variant<std::filesystem::path, ::base::Bytes> origen_;
};

struct Paquete {
  std::string arbol;
  Opciones opciones;
  Entradas entradas;
  std::map<Hash, Fuente> blobs;  // one source per distinct blob, variants included
  Tipos tipos;

  static Paquete nuevo(std::string arbol, Opciones opciones, Tipos tipos);
  // Every regular file under `dir` as "/" + its relative path; links, devices and (unless
  // `ocultos`) names beginning with "." are left out. The first I/O error fails the whole.
  static ::base::Resultado<Paquete, ErrorIO> desde_dir(const std::filesystem::path& dir, std::string arbol,
                                                       Opciones opciones, Tipos tipos);

  // Adds or replaces the file at `ruta` (kept exactly as given). Without `tipo`, the type
  // is `tipos.tipo_de(ruta)`.
  ::base::Resultado<void, ErrorIO> agregar(std::string ruta, Fuente fuente,
                                           std::optional<std::string> tipo = std::nullopt);

  // A file to add, as `agregar` takes it.
  struct Archivo {
    std::string ruta;
    Fuente fuente;
    std::optional<std::string> tipo;
  };
  // `agregar` of each file in order, their reading, hashing and compressing spread over the
  // process's CPUs: the package is the one that many `agregar` calls make, and the first
  // failure in that order is the failure, with the files before it added.
  ::base::Resultado<void, ErrorIO> agregar_todos(std::vector<Archivo> archivos);

  Manifiesto manifiesto(std::optional<Hash> base, std::uint64_t tiempo, std::string nota) const;
};

// True when publishing `p` over `m` would change nothing that is served: the same entries,
// immutable patterns and header rules. Name, time, base, note and key do not count.
bool mismo_contenido(const Paquete& p, const Manifiesto& m);

struct Nuevo {
  Hash hash;
  std::uint64_t blobs = 0;  // stored (or sent) by this publish
};
struct SinCambios {
  Hash hash;  // the current publication, which stays
};
using Publicado = std::variant<Nuevo, SinCambios>;

// Compares with the tree's current publication, stores the blobs the store lacks, signs
// the manifest built on the current publication and publishes it.
::base::Resultado<Publicado, almacen::Rechazo> publicar_local(almacen::Almacen& almacen, const Paquete& p,
                                                              const manifiesto::Semilla& semilla,
                                                              std::string_view nota);

}  // namespace keldo_arbol::paquete
