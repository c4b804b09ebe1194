// The SQLite engine under both table back ends: one file in WAL mode, one table per name (BLOB
// keys in memcmp order, which is the system's key order), ordinary commits under
// synchronous=NORMAL (consistent, not yet durable), `sincronizar` to make them durable. Writes go
// through one connection behind a mutex; reads take a connection of a pool, so they never wait
// for a writer. Failures are SQLite's own texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace dorsk_store::kv {

template <class T>
using ResM = base::Resultado<T, std::string>;
using Fila = std::pair<base::Bytes, base::Bytes>;

// A table's definition: its name quoted for SQL. The name must not be empty.
std::string def(std::string_view nombre);

class Sentencia;

class Conexion {
 public:
  static ResM<std::unique_ptr<Conexion>> abrir(const std::filesystem::path& ruta, std::int64_t cache_kib);
  ~Conexion();
  sqlite3* db() const { return db_; }
  ResM<void> ejecutar(const char* sql);
  std::string error() const;
  // A statement kept prepared on this connection for one-shot use: reset, not finalized, when
  // dropped (lookups run thousands of times; parsing the SQL each time was most of their cost).
  ResM<Sentencia> guardada(const std::string& sql);

 private:
  explicit Conexion(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> guardadas_;
};

// A prepared statement, finalized when dropped.
class Sentencia {
 public:
  static ResM<Sentencia> preparar(Conexion& c, const std::string& sql);
  Sentencia(Sentencia&& o) noexcept : c_(o.c_), s_(std::exchange(o.s_, nullptr)), guardada_(o.guardada_) {}
  Sentencia& operator=(Sentencia&&) = delete;
  ~Sentencia();
  void blob(int i, base::VistaBytes b);
  void texto(int i, std::string_view t);
  // true for a row, false when done.
  ResM<bool> paso();
  base::Bytes columna(int i) const;

 private:
  friend class Conexion;
  Sentencia(Conexion* c, sqlite3_stmt* s, bool guardada = false) : c_(c), s_(s), guardada_(guardada) {}
  Conexion* c_;
  sqlite3_stmt* s_;
  bool guardada_;
};

// One row of a walk, copied out (a failed step gives the engine's text).
ResM<Fila> par(Sentencia& s);

class Motor : public std::enable_shared_from_this<Motor> {
 public:
  static ResM<std::shared_ptr<Motor>> abrir(const std::filesystem::path& ruta, std::int64_t cache_kib);

  // A read connection, back to the pool when dropped.
  struct Prestada {
    std::shared_ptr<Motor> motor;
    std::unique_ptr<Conexion> c;
    Prestada(std::shared_ptr<Motor> m, std::unique_ptr<Conexion> con) : motor(std::move(m)), c(std::move(con)) {}
    Prestada(Prestada&&) = default;
    ~Prestada();
  };
  ResM<Prestada> prestar();

  ResM<bool> existe(std::string_view tabla);
  ResM<void> crear(std::string_view tabla);
  ResM<std::optional<base::Bytes>> get(std::string_view tabla, base::VistaBytes clave);
  // Whether the key has a row, without reading its value (a large one fills overflow pages).
  ResM<bool> contiene(std::string_view tabla, base::VistaBytes clave);
  // Rows after `desde` (strictly) or from the start, at most `n`.
  ResM<std::vector<Fila>> pagina(std::string_view tabla, const std::optional<base::Bytes>& desde, std::size_t n);
  // Keys k with bajo <= k <= alto, ascending, at most n.
  ResM<std::vector<base::Bytes>> claves_en_rango(std::string_view tabla, base::VistaBytes bajo, base::VistaBytes alto,
                                                 std::size_t n);
  // One write transaction: the function sees the current value and gives the one to store
  // (none keeps the row as it is). Returns (value before, value stored).
  template <class F>
  ResM<std::pair<std::optional<base::Bytes>, std::optional<base::Bytes>>> escribir(std::string_view tabla,
                                                                                   base::VistaBytes clave, F&& f);
  // One write transaction around `f`, which reads and writes through the connection it gets
  // with `leer_en` and `poner_en`; a failure rolls it back.
  ResM<void> transaccion(const std::function<ResM<void>(Conexion&)>& f);
  // Forces every commit so far to disk.
  ResM<void> sincronizar();

  ResM<std::optional<base::Bytes>> leer_en(Conexion& c, std::string_view tabla, base::VistaBytes clave);
  ResM<void> poner_en(Conexion& c, std::string_view tabla, base::VistaBytes clave, base::VistaBytes valor);

 private:
  Motor() = default;
  void devolver(std::unique_ptr<Conexion> c);

  std::filesystem::path ruta_;
  std::int64_t cache_kib_ = 0;
  std::mutex m_escritura_;
  std::unique_ptr<Conexion> escritura_;
  std::mutex m_pool_;
  std::vector<std::unique_ptr<Conexion>> pool_;
};

template <class F>
ResM<std::pair<std::optional<base::Bytes>, std::optional<base::Bytes>>> Motor::escribir(std::string_view tabla,
                                                                                         base::VistaBytes clave, F&& f) {
  using Par = std::pair<std::optional<base::Bytes>, std::optional<base::Bytes>>;
  std::lock_guard l(m_escritura_);
  Conexion& c = *escritura_;
  if (auto r = c.ejecutar("BEGIN IMMEDIATE"); !r) return base::fallo(r.error());
  auto antes = leer_en(c, tabla, clave);
  if (!antes) {
    (void)c.ejecutar("ROLLBACK");
    return base::fallo(antes.error());
  }
  std::optional<base::Bytes> nuevo = f(*antes);
  if (nuevo) {
    if (auto r = poner_en(c, tabla, clave, *nuevo); !r) {
      (void)c.ejecutar("ROLLBACK");
      return base::fallo(r.error());
    }
  }
  if (auto r = c.ejecutar("COMMIT"); !r) {
    (void)c.ejecutar("ROLLBACK");
    return base::fallo(r.error());
  }
  return Par(std::move(*antes), std::move(nuevo));
}

}  // namespace dorsk_store::kv
