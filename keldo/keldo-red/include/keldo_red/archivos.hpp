// Turning a file into a response: entity tags, conditional requests, single byte ranges,
// content codings (a stored precompressed variant first, else compression on the fly for
// compressible disk files of 256 B to 8 MiB) and HEAD; and the HTML listing of a directory.
//
// The operations that may wait answer through a `Listo` callback, called exactly once: at
// once on the caller's thread when nothing had to wait (the common case: a file read by the
// body itself, or a compressed copy already in the cache), or later from a pool thread
// (compression, directory listing). None means "nothing to serve": the caller answers 404.
// A file that could not be opened for want of descriptors or memory is answered 503 here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/descriptor.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red {
class Piscina;
}

namespace keldo_red::disco {
class MundoDisco;
struct Leible;
}

namespace keldo_red::archivos {

// Whole seconds and nanoseconds since 1970-01-01 UTC (seconds may be negative).
struct Instante {
  int64_t segundos = 0;
  uint32_t nanos = 0;
  bool operator==(const Instante&) const = default;
};

struct Variante {
  keldo_core::modelo::Codificacion codificacion;
  std::string ruta;
  uint64_t tamano = 0;
  std::shared_ptr<const base::Descriptor> fd;  // once opened for serving
  bool operator==(const Variante&) const = default;
};

// Opens a stored variant only once a request chose it, after its source checked the file;
// none when it must not be served (the request then takes another coding).
class AbrirVariante {
 public:
  virtual std::shared_ptr<const base::Descriptor> abrir(const Variante& v) const = 0;

 protected:
  ~AbrirVariante() = default;
};

// One file to serve.
struct Pieza {
  std::string ruta;  // file system path (tree blobs; disk files are opened beneath their root)
  std::string tipo;  // Content-Type
  std::string etag;  // quotes included
  std::vector<Variante> variantes;  // precompressed, in stored order; empty for disk files
  std::optional<Instante> modificado;
  // Used while the piece is being served (it must outlive that call); none: a chosen variant's
  // `ruta` is opened as it is.
  const AbrirVariante* abrir_variante = nullptr;
  bool operator==(const Pieza&) const = default;
};

// The outcome of a Range header: the inclusive positions to send, unsatisfiable, or ignored.
struct Parte {
  uint64_t primero;
  uint64_t ultimo;
  bool operator==(const Parte&) const = default;
};
struct Fuera {
  bool operator==(const Fuera&) const = default;
};
struct Ignorado {
  bool operator==(const Ignorado&) const = default;
};
using Rango = std::variant<Parte, Fuera, Ignorado>;

// A single "bytes=" range against a file of `tamano` bytes; several ranges, other units and
// anything malformed are ignored (the whole file is sent).
Rango rango(std::string_view valor, uint64_t tamano);

// Whether the client's copy is current: If-None-Match (weak comparison, "*") decides when it
// is readable; otherwise If-Modified-Since against `modificado`, to the second.
bool no_modificado(const servir::Cabeceras& pedido, std::string_view etag, const std::optional<Instante>& modificado);

// W/"{mtime seconds hex}{size hex}", the time 0 when unknown or before 1970.
std::string etag_de(const struct ::stat& metadatos);
std::optional<Instante> modificado_de(const struct ::stat& metadatos);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string fecha_http(int64_t segundos);
// IMF-fixdate, RFC 850 or asctime; whole seconds since 1970.
std::optional<int64_t> leer_fecha_http(std::string_view texto);

// & < > " ' as character references.
std::string escapar(std::string_view texto);

using Listo = std::function<void(std::optional<servir::Respuesta>)>;

// What a request gets when its file or directory could not be opened: none (the caller's 404),
// or 503 with Retry-After when the open failed for want of descriptors or memory, since the
// file may well be there.
std::optional<servir::Respuesta> sin_abrir(bool sin_recursos);

// Bounded compression on the fly, shared by every request of the process: at most `cupo`
// files are compressed at once on the pool (later ones wait their turn holding only an open
// file, never a buffer), and compressed bodies are kept, up to `capacidad` bytes in all, by
// file identity and version and coding, so a hot text file is compressed once.
class AlVuelo {
 public:
  AlVuelo(Piscina& piscina, unsigned cupo = 2, uint64_t capacidad = 32u << 20);
  ~AlVuelo();
  AlVuelo(const AlVuelo&) = delete;
  AlVuelo& operator=(const AlVuelo&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }  // for the library's own code (src/al_vuelo.hpp)

 private:
  std::shared_ptr<Impl> impl_;
};

// What serving a file needs from the process: the blocking pool (file bodies, listings) and
// the bounded compressor.
struct Entorno {
  Piscina* piscina = nullptr;
  AlVuelo* al_vuelo = nullptr;
};

// A piece: conditional request, coding, range, HEAD. `al_vuelo` allows compression on the fly.
// `abierto` is the piece's file when its source already opened it; otherwise `ruta` is opened.
void servir_pieza(Pieza pieza, std::optional<disco::Leible> abierto, std::string_view metodo,
                  const servir::Cabeceras& pedido, std::span<const keldo_core::modelo::Codificacion> ofrecidas,
                  bool al_vuelo, Entorno entorno, Listo listo);

// The disk file `ruta` beneath `raiz`, opened through the request's `mundo` (which confines it).
void servir(disco::MundoDisco& mundo, std::string_view raiz, std::string_view ruta, std::string_view metodo,
            const servir::Cabeceras& pedido, std::span<const keldo_core::modelo::Codificacion> ofrecidas,
            Entorno entorno, Listo listo);

// The HTML listing of directory `ruta` beneath `raiz`: directories first, then files, each
// by name bytes; hidden entries left out; links made relative ("./name").
void listado(disco::MundoDisco& mundo, std::string_view raiz, std::string_view ruta, Entorno entorno, Listo listo);

}  // namespace keldo_red::archivos
