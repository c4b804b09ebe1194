// One pack store: immutable records under 32-byte keys, appended to the active pack of one
// directory. Lookups go from the newest tier to the oldest: the rows written since the last
// checkpoint (in memory), the checkpoint of the active pack, the sealed packs' indexes (mapped).
// `bajar_a_disco` makes every record written so far durable (pack data synced before the journal
// points at it); `abrir` recovers whatever a crash left and reports what it repaired.
//
// One process writes a store: `abrir` holds an exclusive lock on the directory for the life of the
// store, and a second opening in the same process shares it. Any number of threads may use it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/paquetes/error.hpp"
#include "dorsk_store/paquetes/formas.hpp"
#include "dorsk_store/paquetes/formato.hpp"
#include "dorsk_store/paquetes/recientes.hpp"

namespace dorsk_store::paquetes {

// What opening had to do.
struct Informe {
  std::uint64_t paquetes_abiertos = 0;
  std::uint64_t filas = 0;
  std::uint64_t cortados = 0;  // bytes of torn tails cut off
  std::uint64_t rehechos = 0;  // sealed indexes rebuilt
  std::uint64_t saltos = 0;    // damaged stretches skipped while scanning
  std::uint64_t releidos = 0;  // pack bytes read by scanning
};

// The system calls whose failure the store must survive; tests replace them to inject errors.
// Each returns what the call returns, with errno set on failure.
class CapaArchivos {
 public:
  virtual ~CapaArchivos() = default;
  virtual ssize_t escribir(int fd, const void* datos, std::size_t n);
  virtual int truncar(int fd, off_t largo);
  virtual int sincronizar(int fd);
};

struct Opciones {
  std::uint64_t tope_paquete = 268435456;  // the size at which the active pack is sealed
  std::shared_ptr<CapaArchivos> capa;      // none: the real system calls
  std::uint64_t recientes = 16777216;      // bytes of decoded values kept for the next read
};

// The result of scanning a pack: the valid records found, where valid data ends, stretches skipped.
struct Recorrido {
  std::vector<Fila> filas;
  std::uint64_t fin = 0;
  std::uint64_t saltados = 0;
};

// Scans pack `numero` (open as `fd`) from `inicio` to its end; errors are errno values.
base::Resultado<Recorrido, int> recorrer(int fd, std::uint32_t numero, std::uint64_t inicio);
// The row of a valid record (header, length within `fin`, CRC) starting at `desde`, or none.
base::Resultado<std::optional<Fila>, int> registro_en(int fd, std::uint32_t numero, std::uint64_t desde,
                                                      std::uint64_t fin);

class Paquetes {
 public:
  static base::Resultado<std::shared_ptr<Paquetes>, ErrorPaquete> abrir(const std::filesystem::path& dir,
                                                                        Opciones opciones = {});
  ~Paquetes();
  Paquetes(const Paquetes&) = delete;
  Paquetes& operator=(const Paquetes&) = delete;

  std::optional<Ubicacion> ubicar(const Clave& clave) const;
  // A key already present is not written again: records are content-addressed.
  base::Resultado<void, ErrorPaquete> escribir(const Clave& clave, base::VistaBytes valor);
  // Stores the value as a delta against `base` when that is shorter.
  base::Resultado<void, ErrorPaquete> escribir_con_base(const Clave& clave, base::VistaBytes valor, const Clave& base);
  base::Resultado<void, ErrorPaquete> escribir_registro(const Clave& clave, std::string_view magia,
                                                        base::VistaBytes payload);
  // The value with its delta chain resolved, none when absent. Outside callers pass depth 0.
  base::Resultado<std::optional<base::Bytes>, ErrorPaquete> leer_hondo(const Clave& clave,
                                                                      std::uint32_t profundidad = 0) const;
  std::vector<Clave> claves_desde(const std::optional<Clave>& desde, std::size_t n) const;
  std::vector<Clave> claves_en_rango(const Clave& bajo, const Clave& alto, std::size_t n) const;
  std::uint64_t len() const;
  base::Resultado<void, ErrorPaquete> bajar_a_disco();
  std::vector<Fila> filas_del_activo() const;

  const Informe& informe() const { return informe_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The poisoning text, when a failed undo left the store refusing writes.
  std::optional<std::string> envenenado() const;

 private:
  struct Activo {
    std::vector<Fila> pendientes;
    std::uint64_t largo = 0;
    std::uint64_t en_diario = 0;
    base::Descriptor archivo;
    std::uint32_t numero = 0;
    base::Descriptor diario;
    bool sucio = false;
  };

  Paquetes() = default;
  base::Resultado<void, ErrorPaquete> sellar(Activo& a);
  base::Resultado<void, ErrorPaquete> punto_de_control(Activo& a);
  base::Resultado<void, ErrorPaquete> escribir_todo(int fd, base::VistaBytes bytes, const std::filesystem::path& donde);
  // Opening's work on one pack: its sealed index, or the recovery of the active pack.
  base::Resultado<void, ErrorPaquete> abrir_sellado(int fd, std::uint32_t n, std::uint64_t largo);
  base::Resultado<void, ErrorPaquete> recuperar_activo(int fd, std::uint32_t n, std::uint64_t largo);
  base::Resultado<void, ErrorPaquete> cortar(int fd, std::uint32_t n, std::uint64_t fin, std::uint64_t largo);
  std::vector<Clave> listar(const std::optional<Clave>& desde, const std::optional<Clave>& alto, std::size_t n) const;

  std::filesystem::path dir_;
  std::shared_ptr<void> cerrojo_;  // the directory's lock, shared by this process's openings
  std::shared_ptr<CapaArchivos> capa_;

  mutable std::shared_mutex m_indice_;
  std::map<Clave, Ubicacion> indice_activo_;
  mutable std::shared_mutex m_punto_;
  std::optional<Sellado> punto_;
  mutable std::shared_mutex m_sellados_;
  std::vector<Sellado> sellados_;
  mutable std::mutex m_activo_;
  Activo activo_;
  mutable std::shared_mutex m_archivos_;
  std::map<std::uint32_t, std::shared_ptr<base::Descriptor>> archivos_;
  // The largest size seen of each pack, so that a record within it needs no fstat.
  mutable std::mutex m_tamanos_;
  mutable std::map<std::uint32_t, std::uint64_t> tamanos_;
  mutable std::mutex m_envenenado_;
  std::optional<std::string> envenenado_;

  // Delta chains share their bases: a walk along a history decodes each base once.
  mutable Recientes recientes_;

  Informe informe_;
  std::uint64_t tope_paquete_ = 268435456;
  std::int32_t nivel_ = 3;
  std::uint8_t tope_cadena_ = 16;
};

}  // namespace dorsk_store::paquetes
