// Binary access logs: a file is a plain sequence of frames, each "KLD2", the payload length
// (u32 little-endian) and a zstd payload holding one `Tramo` in the compact binary
// serialization. A frame stores every text once in a table and its rows refer to them by
// index; addresses are kept as the log's privacy allows. Old "KLDT" frames (rows without JA4)
// are still read. A reader stops quietly at a frame cut short, so a file being written reads
// up to its last complete frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "base/texto_hash.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::tramos {

// Readers refuse a payload longer than this.
inline constexpr std::uint32_t kPayloadMaximo = 268435456;
// What one payload may hold once decompressed. The writer closes a frame well before (its
// rows' weight reaches half of this) and never writes a larger one; readers refuse more as
// damaged, so a small payload cannot inflate into gigabytes.
inline constexpr std::size_t kCrudoMaximo = std::size_t{128} << 20;
// What a whole stream may hold once decompressed: one frame's maximum plus this many times the
// bytes read so far. Real frames shrink a few times; a file of frames that inflate thousands
// of times (zeros) is refused as damaged before it costs minutes.
inline constexpr std::uint64_t kInfladoPorByte = 64;

struct Asiento {
  std::uint32_t ms = 0;
  std::optional<acceso::Ip> ip;
  std::optional<acceso::Ip> cliente;
  std::uint16_t puerto = 0;
  std::uint8_t proto = 1;
  std::uint32_t metodo = 0;
  std::uint32_t sitio = 0;
  std::uint32_t host = 0;
  std::uint32_t uri = 0;
  std::optional<std::uint32_t> agente;
  std::optional<std::uint32_t> referente;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> tls;
  std::uint64_t duracion_us = 0;
  std::uint64_t tamano = 0;
  std::uint16_t estado = 0;
  std::optional<std::uint32_t> tipo;
  std::optional<std::uint32_t> ruta;
  std::uint32_t terminal = 0;
  std::optional<std::uint32_t> destino;
  std::optional<std::uint32_t> ja4;
  bool operator==(const Asiento&) const = default;
};

struct Tramo {
  std::uint64_t base_ms = 0;
  std::uint8_t privacidad = 0;
  std::vector<std::string> textos;
  std::vector<Asiento> filas;
  bool operator==(const Tramo&) const = default;
};

// Old rows: the first 19 fields of `Asiento`, no `ja4`.
using AsientoV1 = Asiento;
struct TramoV1 {
  Tramo tramo;  // every row's `ja4` absent
};
Tramo de_v1(TramoV1 viejo);

// The compact binary form of a frame, as "KLD2" ("KLDT" when `v1`) payloads hold it uncompressed.
base::Bytes codificar(const Tramo& tramo, bool v1 = false);

// The owned copy of one record that travels through a binary log's queue.
struct LineaPropia {
  std::optional<std::uint64_t> ruta;
  std::string sitio, metodo, host, uri, terminal;
  std::optional<std::string> agente, referente, ja4, tipo, destino;
  std::optional<std::pair<std::string, std::string>> tls;
  acceso::DireccionSocket remoto;
  std::string_view proto = "HTTP/1.1";  // one of the four fixed texts
  double ts = 0.0;
  double duracion = 0.0;
  std::uint64_t tamano = 0;
  std::uint16_t estado = 0;
  acceso::Ip cliente;

  static LineaPropia de(const acceso::Linea& linea);
  acceso::Linea linea() const;  // borrows from this row; `usuario` absent
  // At most how many bytes the row adds to an uncompressed frame.
  std::size_t peso() const;
};

struct ErrorTramo {
  enum class Tipo { Io, DatosInvalidos, Otro } tipo = Tipo::Otro;
  std::string texto;
};
std::string mensaje(const ErrorTramo& e);

// The frame builder of one binary writer thread.
class Armador {
 public:
  explicit Armador(acceso::Privacidad privacidad);

  std::uint32_t idx(std::string_view texto);
  void agregar(const acceso::Linea& linea);
  // The framed bytes ("KLD2", length, zstd payload); the builder is left empty either way.
  // A payload that readers would refuse (above `kCrudoMaximo` decompressed, above
  // `kPayloadMaximo` compressed) is an error, never written.
  base::Resultado<base::Bytes, ErrorTramo> cerrar();

  std::size_t filas() const { return tramo_.filas.size(); }
  // At least the open frame's rows and texts take uncompressed; the writer closes the frame
  // long before its payload could reach the readers' limit.
  std::size_t peso() const { return peso_; }
  acceso::Privacidad privacidad() const { return privacidad_; }

 private:
  Tramo tramo_;
  base::MapaTexto<std::uint32_t> indice_;
  acceso::Privacidad privacidad_;
  std::size_t peso_ = 0;
};

// Where a reader takes its bytes from: returns how many were read (0 at the end) or the errno.
class Fuente {
 public:
  virtual ~Fuente() = default;
  virtual base::Resultado<std::size_t, int> leer(std::uint8_t* destino, std::size_t n) = 0;
};

// The frames of a stream, in order, each a `Tramo` or an error; a later `siguiente` continues
// after the damaged header or payload. A payload whose decoded frame leaves bytes over, or that
// would take the stream past `kInfladoPorByte`, is damaged.
class Lector {
 public:
  explicit Lector(std::unique_ptr<Fuente> fuente) : fuente_(std::move(fuente)) {}
  // A file read through an 8 KiB buffer.
  static base::Resultado<Lector, ErrorTramo> de_archivo(const std::filesystem::path& ruta);
  static Lector de_memoria(base::Bytes datos);

  std::optional<base::Resultado<Tramo, ErrorTramo>> siguiente();

 private:
  // true when `n` bytes were read; false at the end of the data.
  base::Resultado<bool, ErrorTramo> leer_exacto(std::uint8_t* destino, std::size_t n);
  std::unique_ptr<Fuente> fuente_;
  std::uint64_t leidos_ = 0;    // bytes of the stream read
  std::uint64_t inflados_ = 0;  // bytes its payloads decompressed into
};

// One row turned back into a record that borrows its texts from `tramo`.
acceso::Linea como_linea(const Tramo& tramo, const Asiento& fila);

}  // namespace keldo_red::tramos
