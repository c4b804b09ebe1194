// The files of a pack store and their formats. All files of one store lie in its directory and
// are named by pack number ("00000007.pack", ".idx", ".parcial", ".diario"). A pack is a run of
// records (44-byte header: magic, u32 length, u32 CRC-32 of key and payload, 32-byte key; then the
// payload); an index ("DPX1", u32 count, sorted rows of key, u64 payload offset, u32 length, CRC-32
// of the file) serves both sealed packs and checkpoints; a journal is a run of 48-byte entries
// (row and its CRC-32). Integers are little-endian. Indexes and journals are replaced through a
// ".tmp" name, so a crash leaves the old file or the new one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace dorsk_store::paquetes {

using Clave = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kCabecera = 44;        // record header
inline constexpr std::size_t kEntradaDiario = 48;   // journal entry
inline constexpr std::size_t kFilaIndice = 44;      // index row
inline constexpr std::uint32_t kLargoMaximo = 1u << 30;  // the largest payload a reader accepts

// Where one record's payload lies: its offset, its pack, its length.
struct Ubicacion {
  std::uint64_t desde = 0;
  std::uint32_t paquete = 0;
  std::uint32_t largo = 0;
  bool operator==(const Ubicacion&) const = default;
};

struct Fila {
  Clave clave;
  Ubicacion ubicacion;
};

// "<dir>/<n, at least eight digits>.<extension>".
std::filesystem::path nombre(const std::filesystem::path& dir, std::uint32_t numero, std::string_view extension);
// CRC-32 (zlib's) of the key followed by the payload.
std::uint32_t crc(const Clave& clave, base::VistaBytes payload);
std::string hex(const Clave& clave);

// Both write the rows under the final name plus ".tmp", sync it and rename it over; the directory
// is not synced. Errors are errno values.
base::Resultado<void, int> escribir_idx(const std::filesystem::path& ruta, std::span<const Fila> filas);
base::Resultado<void, int> reescribir_diario(const std::filesystem::path& ruta, std::span<const Fila> filas);
base::Resultado<void, int> sync_dir(const std::filesystem::path& dir);

// The bytes of one index file and of one journal entry, as written.
base::Bytes codificar_indice(std::span<const Fila> filas_ordenadas);
void codificar_entrada(const Fila& fila, std::uint8_t* destino);

// An index file mapped read-only and searched in place. Movable, not copyable.
class Sellado {
 public:
  // None when the file is missing, shorter than 12 bytes, of another magic or of a length that
  // does not match its row count. The trailing CRC-32 is not checked here (see `crc_valido`).
  static std::optional<Sellado> abrir(const std::filesystem::path& ruta, std::uint32_t numero);

  Sellado(Sellado&& otro) noexcept;
  Sellado& operator=(Sellado&& otro) noexcept;
  Sellado(const Sellado&) = delete;
  Sellado& operator=(const Sellado&) = delete;
  ~Sellado();

  std::optional<Ubicacion> buscar(const Clave& clave) const;
  // The first row whose key is not less than `clave`.
  std::size_t cota_inferior(const Clave& clave) const;
  std::vector<Clave> claves(std::size_t desde, std::size_t hasta) const;
  Clave clave(std::size_t i) const;
  Fila fila(std::size_t i) const;
  std::size_t filas() const { return filas_; }
  std::uint32_t numero() const { return numero_; }
  bool crc_valido() const;

 private:
  Sellado(const std::uint8_t* mapa, std::size_t largo, std::size_t filas, std::uint32_t numero)
      : mapa_(mapa), largo_(largo), filas_(filas), numero_(numero) {}

  const std::uint8_t* mapa_ = nullptr;
  std::size_t largo_ = 0;
  std::size_t filas_ = 0;
  std::uint32_t numero_ = 0;
};

}  // namespace dorsk_store::paquetes
