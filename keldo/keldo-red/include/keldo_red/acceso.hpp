// Access logs. The request side builds one `Linea` per answered request and hands it to the
// log's `Escritor`, which formats it on the caller's thread and queues it without waiting; a
// record that does not fit into the log's bounded queue is dropped and counted, never waited
// for. One named thread per log file owns the file: it appends JSON lines (whole lines gathered
// into one write, so records never interleave or split) or binary frames, rotates the file past
// its size under a UTC stamped name, gzips rotated JSON files on a short-lived thread and
// prunes old rotated files by count and age. Writers live in a `Registros` keyed by file path,
// so that a reload keeps an unchanged writer and a changed one goes on with the same thread:
// two threads never rotate one file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/archivo.hpp"
#include "base/resultado.hpp"

namespace keldo_red::acceso {

// An IPv4 address (first four octets used) or an IPv6 address, octets in network order.
struct Ip {
  bool v6 = false;
  std::array<std::uint8_t, 16> octetos{};

  static Ip v4_de(std::array<std::uint8_t, 4> o) { return Ip{false, {o[0], o[1], o[2], o[3]}}; }
  static Ip v6_de(const std::array<std::uint8_t, 16>& o) { return Ip{true, o}; }
  // Dotted decimal or any RFC 4291 text form; no brackets, no zone.
  static std::optional<Ip> leer(std::string_view texto);
  bool operator==(const Ip&) const = default;
};

struct DireccionSocket {
  Ip ip;
  std::uint16_t puerto = 0;
  bool operator==(const DireccionSocket&) const = default;
};

// How much of a client address a log keeps (same order as the configuration's enumeration).
enum class Privacidad : std::uint8_t { Full, Truncated, None };
// What a log's file holds (same order as the configuration's enumeration).
enum class Formato : std::uint8_t { Json, Binary };

// The settings of one log, filled by the caller from the configuration's log entry.
struct Ajustes {
  std::string nombre;  // names the writer thread
  std::filesystem::path archivo;
  Privacidad ip = Privacidad::Truncated;
  std::uint64_t roll_mb = 50;  // 0 counts as 1
  std::uint32_t roll_keep = 14;  // 0: no count limit
  std::uint32_t roll_keep_days = 0;  // 0: no age limit
  Formato formato = Formato::Json;
  bool operator==(const Ajustes&) const = default;
};

// One request's record: borrowed texts, read only during `Escritor::escribir` or `json_de`.
// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
struct Linea {
  std::optional<std::uint64_t> ruta;
  DireccionSocket remoto;
  std::string_view sitio;
  std::string_view proto;
  std::string_view metodo;
  std::string_view host;
  std::string_view uri;
  std::string_view terminal;
  double ts = 0.0;
  std::optional<std::string_view> agente;
  std::optional<std::string_view> referente;
  std::optional<std::pair<std::string_view, std::string_view>> tls;  // ALPN protocol, server name
  std::optional<std::string_view> ja4;
  std::optional<std::string_view> usuario;
  double duracion = 0.0;
  std::uint64_t tamano = 0;
  std::optional<std::string_view> tipo;
  std::optional<std::string_view> destino;
  std::uint16_t estado = 0;
  Ip cliente;
};

// The JSON line of a record, without the line feed: keys sorted at every level, compact.
std::string json_de(const Linea& linea, Privacidad ip);
// Appends the same line to `salida`.
void json_en(std::string& salida, const Linea& linea, Privacidad ip);

// The text an address is written as under `ip`; none under `None`.
std::optional<std::string> truncar(const Ip& ip, Privacidad privacidad);

// Wall-clock seconds since 1970 with fraction; 0.0 before 1970.
double ahora();

// "YYYY-MM-DDTHH-MM-SS" of a UTC time (seconds since 1970; earlier counts as 0).
std::string sello_utc(std::time_t segundos);

class Destino;
struct Perfil;
struct Compartido;

// The handle of one log. Copies share the queue and the lost-record counter.
class Escritor {
 public:
  // Creates the folder (0750) and the file (0640) and starts the log's thread. A server that
  // reopens its logs on reload goes through `Registros`, which never starts a second thread
  // on a file that one already writes.
  static base::Resultado<Escritor, base::ErrorSistema> abrir(const Ajustes& ajustes);

  // Formats and queues the record without waiting; counts it as lost when the queue is full.
  void escribir(const Linea& linea) const;

  // Records that found the queue full or closed, or that no longer fit the file's format;
  // only grows.
  std::uint64_t perdidas() const;
  const Ajustes& ajustes() const;
  // Records queued for the log's thread and not yet handled by it.
  std::size_t en_cola() const;

 private:
  friend class Registros;
  struct Nucleo {
    Nucleo(std::shared_ptr<Destino> d, Perfil* p) : destino(std::move(d)), perfil(p) {}
    ~Nucleo();
    Nucleo(const Nucleo&) = delete;
    Nucleo& operator=(const Nucleo&) = delete;
    std::shared_ptr<Destino> destino;
    Perfil* perfil;  // lives in the destination until this writer and its records are gone
  };
  explicit Escritor(std::shared_ptr<Nucleo> n) : nucleo_(std::move(n)) {}
  std::shared_ptr<Nucleo> nucleo_;
};

// Waits until every log thread of the process has written out its queue and closed its file,
// and every compression of a rotated file has finished, or until `hasta`; false when time ran
// out. A log's thread ends once the last copy of its writers is gone, so a server calls this
// after dropping its serving states, before the process exits and takes the threads with it.
bool esperar_hilos(std::chrono::steady_clock::time_point hasta);

// The log threads of one server across its serving states, keyed by the file's full path, so
// that two threads never write or rotate one file. A state asks for each of its logs, handing
// the writer the state it replaces had under the same name: unchanged settings give that
// writer back (same thread, file and counter); changed settings give a new writer (counter at
// 0) on the thread already writing the file, which takes the new settings with the new
// writer's first record, so a state that fails after opening its logs changes nothing. Holds
// no thread alive by itself: a log's thread ends when the last copy of every writer of its
// file is gone.
class Registros {
 public:
  base::Resultado<Escritor, base::ErrorSistema> abrir(const Ajustes& ajustes, const Escritor* anterior = nullptr);

 private:
  struct Abierto {
    std::weak_ptr<Destino> destino;
    std::weak_ptr<Compartido> hilo;  // outlives `destino` while the thread writes out its queue
  };
  std::mutex cerrojo_;
  std::map<std::filesystem::path, Abierto> destinos_;
};

}  // namespace keldo_red::acceso
