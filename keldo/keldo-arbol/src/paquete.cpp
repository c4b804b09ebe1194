/*
 * Builds a package from files in memory or on disk and publishes it to a local store. `preparar`
 * finds a file's type, hash and compressed variants without touching the package, and `poner`
 * merges the result, so the costly part can run on many threads while the merge stays on one.
 * `publicar_local` stops if the current publication already has the same content; otherwise it
 * stores the missing blobs through a `Lote`, settles them, and only then signs and publishes the
 * manifest. That order matters because the store refuses a manifest whose blobs are absent.
 */
#include "keldo_arbol/paquete.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/paralelo.hpp"
#include "base/utf8.hpp"
#include "disco.hpp"
#include "keldo_arbol/lote.hpp"
#include "keldo_red/comprimir.hpp"
#include "keldo_red/tipos.hpp"

namespace keldo_arbol::paquete {

using keldo_core::modelo::Codificacion;

namespace {

// Smaller contents get no variants, even when their type is compressible.
constexpr std::size_t kMinimoParaComprimir = 256;

// A variant is worth its blob only when it saves more than a tenth.
bool vale_la_pena(std::size_t comprimido, std::size_t original) { return comprimido * 10 < original * 9; }

std::uint64_t ahora() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0; a plain cast would wrap to a huge time.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// The serving library's codings follow the configuration's order, so the index converts.
std::optional<::base::Bytes> comprimir(::base::VistaBytes datos, Codificacion como) {
  auto r = keldo_red::comprimir::comprimir(datos, static_cast<keldo_red::comprimir::Codificacion>(como));
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

::base::Resultado<::base::Bytes, ErrorIO> Fuente::leer() const {
  // Bytes in memory are copied out, so the source can be read again; a path is read from disk at
  // each call.
  if (const auto* datos = std::get_if<::base::Bytes>(&origen_)) return *datos;
  return disco::leer_archivo(std::get<std::filesystem::path>(origen_));
}

Tipos tipos_del_servidor() { return {keldo_red::tipos::tipo_de, keldo_red::tipos::comprimible}; }

Paquete Paquete::nuevo(std::string arbol, Opciones opciones, Tipos tipos) {
  Paquete p;
  p.arbol = std::move(arbol);
  p.opciones = std::move(opciones);
  p.tipos = std::move(tipos);
  return p;
}

::base::Resultado<Paquete, ErrorIO> Paquete::desde_dir(const std::filesystem::path& dir, std::string arbol,
                                                       Opciones opciones, Tipos tipos) {
  Paquete p = nuevo(std::move(arbol), std::move(opciones), std::move(tipos));
  // Each folder with its manifest path ("" for the top).
  std::vector<std::pair<std::filesystem::path, std::string>> pendientes{{dir, ""}};
  // An explicit stack takes the place of recursion, so deep folders do not use up the call stack.
  while (!pendientes.empty()) {
    // The pair is moved out before `pop_back` destroys it, and later pushes may reallocate the
    // vector.
    auto [carpeta, prefijo] = std::move(pendientes.back());
    pendientes.pop_back();
    auto nombres = disco::listar(carpeta);
    if (!nombres) return ::base::fallo(std::move(nombres).error());
    // Sorting makes the result independent of the listing order, which matters when two names in a
    // folder end up as the same manifest path: the later one wins.
    std::sort(nombres->begin(), nombres->end());  // byte order: std::string compares unsigned
    for (const std::string& nombre : *nombres) {
      // The repaired text is used only for the manifest path; the file is opened by its raw name,
      // which need not be valid UTF-8.
      std::string texto = ::base::utf8_reparado(nombre);
      // Skipping a hidden folder leaves out everything below it too.
      if (!p.opciones.ocultos && texto.starts_with('.')) continue;
      std::filesystem::path ruta = carpeta / nombre;
      struct stat st;
      // `lstat` does not follow links, so a symbolic link is neither folder nor regular file below
      // and is left out. This also keeps a link to a parent folder from looping.
      if (::lstat(ruta.c_str(), &st) != 0) return ::base::fallo(ErrorIO{"no se pudo examinar", ruta, errno});
      // The top prefix is empty, so "index.html" becomes "/index.html", and "a.css" inside "css"
      // becomes "/css/a.css".
      std::string camino = prefijo + "/" + texto;
      if (S_ISDIR(st.st_mode)) {
        pendientes.emplace_back(std::move(ruta), std::move(camino));
      } else if (S_ISREG(st.st_mode)) {
        std::replace(camino.begin(), camino.end(), '\\', '/');
        auto hecho = p.agregar(std::move(camino), Fuente::archivo(std::move(ruta)));
        if (!hecho) return ::base::fallo(std::move(hecho).error());
      }
    }
  }
  return p;
}

namespace {

// One file ready to go into a package: its entry and the blobs it brings, in the order they
// are put (its variants, then its content).
struct Preparado {
  std::string ruta;
  Entrada entrada;
  std::vector<std::pair<Hash, Fuente>> blobs;
};

// What adding a file to a package with these options and types reads and computes; the
// package itself is untouched, so files are prepared on any thread.
::base::Resultado<Preparado, ErrorIO> preparar(const Opciones& opciones, const Tipos& tipos, std::string ruta,
                                               Fuente fuente, std::optional<std::string> tipo) {
  // The type is worked out from `ruta` here, before `ruta` is moved into the result. With no type
  // function given, the generic binary type is used.
  if (!tipo) tipo = std::string(tipos.tipo_de ? tipos.tipo_de(ruta) : "application/octet-stream");
  bool se_comprime = opciones.comprimir && tipos.comprimible && tipos.comprimible(*tipo);
  Preparado p{std::move(ruta), {}, {}};

  // A file that gets no variants is hashed as it streams by: large media never sits whole in memory.
  if (const auto* archivo = std::get_if<std::filesystem::path>(&fuente.origen()); archivo && !se_comprime) {
    auto resumen = disco::resumir_archivo(*archivo);
    if (!resumen) return ::base::fallo(std::move(resumen).error());
    Hash contenido{resumen->hash};
    p.entrada = Entrada{contenido, resumen->tamano, std::move(*tipo), {}};
    p.blobs.emplace_back(contenido, std::move(fuente));
    return p;
  }

  auto bytes = fuente.leer();
  if (!bytes) return ::base::fallo(std::move(bytes).error());
  p.entrada = Entrada{Hash::de(*bytes), bytes->size(), std::move(*tipo), {}};
  if (se_comprime && bytes->size() >= kMinimoParaComprimir) {
    // This order is also the order of the variants in the manifest. A coding that fails or saves
    // too little is just left out: for 1000 bytes, 899 is kept (8990 < 9000) and 900 is not.
    for (Codificacion como : {Codificacion::Zstd, Codificacion::Gzip}) {
      auto variante = comprimir(*bytes, como);
      if (!variante || !vale_la_pena(variante->size(), bytes->size())) continue;
      Hash h = Hash::de(*variante);
      p.entrada.variantes.push_back({como, h, variante->size()});
      p.blobs.emplace_back(h, Fuente::bytes(std::move(*variante)));
    }
  }

  // A file is read again when its blob is stored, so the package keeps only its path.
  if (std::holds_alternative<std::filesystem::path>(fuente.origen())) {
    p.blobs.emplace_back(p.entrada.hash, std::move(fuente));
  } else {
    p.blobs.emplace_back(p.entrada.hash, Fuente::bytes(std::move(*bytes)));
  }
  return p;
}

void poner(Paquete& paquete, Preparado p) {
  // Keyed by hash, so equal contents share one blob; adding a path again replaces its entry.
  for (auto& [h, fuente] : p.blobs) paquete.blobs.insert_or_assign(h, std::move(fuente));
  paquete.entradas.insert_or_assign(std::move(p.ruta), std::move(p.entrada));
}

}  // namespace

::base::Resultado<void, ErrorIO> Paquete::agregar(std::string ruta, Fuente fuente, std::optional<std::string> tipo) {
  // A file that cannot be prepared leaves the package as it was.
  auto p = preparar(opciones, tipos, std::move(ruta), std::move(fuente), std::move(tipo));
  if (!p) return ::base::fallo(std::move(p).error());
  poner(*this, std::move(*p));
  return {};
}

::base::Resultado<void, ErrorIO> Paquete::agregar_todos(std::vector<Archivo> archivos) {
  // Each task fills only the slot of its own index, so the threads need no lock. The optional lets
  // the slots exist before there is a result.
  std::vector<std::optional<::base::Resultado<Preparado, ErrorIO>>> preparados(archivos.size());
  ::base::en_paralelo(archivos.size(), 0, [&](std::size_t i) {
    Archivo& a = archivos[i];
    preparados[i].emplace(preparar(opciones, tipos, std::move(a.ruta), std::move(a.fuente), std::move(a.tipo)));
  });
  // Merging follows the order of `archivos`, not the order in which threads finish, so for a
  // repeated path the last one given wins. A failure returns at once, with the files before it
  // already merged.
  for (auto& p : preparados) {
    if (!*p) return ::base::fallo(std::move(*p).error());
    poner(*this, std::move(**p));
  }
  return {};
}

Manifiesto Paquete::manifiesto(std::optional<Hash> base, std::uint64_t tiempo, std::string nota) const {
  return Manifiesto{arbol, entradas, opciones.inmutables, opciones.cabeceras, tiempo, base, std::move(nota)};
}

// Time, base and note are left out: they differ between publications of the same files and would
// make every comparison fail.
bool mismo_contenido(const Paquete& p, const Manifiesto& m) {
  return p.entradas == m.entradas && p.opciones.inmutables == m.inmutables && p.opciones.cabeceras == m.cabeceras;
}

::base::Resultado<Publicado, almacen::Rechazo> publicar_local(almacen::Almacen& almacen, const Paquete& p,
                                                              const manifiesto::Semilla& semilla,
                                                              std::string_view nota) {
  auto actual = almacen.vigente(p.arbol);
  if (actual && mismo_contenido(p, *actual->manifiesto)) return Publicado(SinCambios{actual->hash});

  std::vector<Hash> todos;
  todos.reserve(p.blobs.size());
  for (const auto& [h, fuente] : p.blobs) todos.push_back(h);
  // Only blobs the store lacks are written, so publishing again after changing one file costs that
  // file's blobs.
  std::vector<Hash> sin = almacen.faltan(todos);
  almacen::Lote lote(almacen);
  // Each blob is a file of its own: they are written on every CPU the process may use.
  std::vector<std::optional<ErrorIO>> fallos(sin.size());
  ::base::en_paralelo(sin.size(), 0, [&](std::size_t i) {
    const Fuente& fuente = p.blobs.at(sin[i]);
    const auto* archivo = std::get_if<std::filesystem::path>(&fuente.origen());
    auto puesto = archivo ? lote.poner_archivo(*archivo, sin[i])
                          : lote.poner(std::get<::base::Bytes>(fuente.origen()), sin[i]);
    // Errors are kept by index and looked at after the parallel part, since a task cannot return
    // from the outer function.
    if (!puesto) fallos[i] = std::move(puesto).error();
  });
  // Returning here drops `lote` unsettled, which removes the temporary files of the blobs that did
  // succeed.
  for (const auto& fallo : fallos)
    if (fallo) return ::base::fallo(almacen::rechazo::Disco::de(*fallo));
  if (auto asentado = lote.asentar(); !asentado) return ::base::fallo(almacen::rechazo::Disco::de(asentado.error()));

  std::optional<Hash> base;
  // The base is the publication seen at the start. If someone else publishes in between,
  // `publicar` finds a different current hash and refuses this one.
  if (actual) base = actual->hash;
  auto firmado = manifiesto::firmar(p.manifiesto(base, ahora(), std::string(nota)), semilla);
  auto publicado = almacen.publicar(p.arbol, firmado);
  if (!publicado) return ::base::fallo(std::move(publicado).error());
  // The count is of blobs stored by this call, variants included, not of files.
  return Publicado(Nuevo{*publicado, sin.size()});
}

}  // namespace keldo_arbol::paquete
