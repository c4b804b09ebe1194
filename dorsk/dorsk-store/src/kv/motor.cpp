/*
 * Runs the SQLite side of the store: connections, statements, a pool of readers and one writer.
 * Writes and table creation lock the writer mutex and use the single write connection; reads
 * borrow a pooled connection that returns by itself when the loan is dropped. Values are copied
 * out of SQLite before the statement goes away. Commits survive a crash of the process, but
 * surviving a power loss takes a call to sincronizar.
 */
#include "kv/motor.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>

#include "base/descriptor.hpp"

namespace dorsk_store::kv {

namespace {

// SQLite binds a null pointer as NULL, never as an empty BLOB.
const std::uint8_t kVacio = 0;

}  // namespace

// Inner quotes are doubled, so a"b becomes "a""b" and stays one identifier whatever characters the
// name holds.
std::string def(std::string_view nombre) {
  assert(!nombre.empty());
  // Still stops the program when NDEBUG removes the assert.
  if (nombre.empty()) std::abort();
  std::string q = "\"";
  for (char c : nombre) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

ResM<std::unique_ptr<Conexion>> Conexion::abrir(const std::filesystem::path& ruta, std::int64_t cache_kib) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one at
  // once. The writer mutex and the exclusive loans ensure that.
  const int r = sqlite3_open_v2(ruta.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the check because SQLite usually gives a handle even when opening fails, and it
  // must be closed.
  std::unique_ptr<Conexion> c(new Conexion(db));
  if (r != SQLITE_OK) return base::fallo(db ? c->error() : std::string(sqlite3_errstr(r)));
  // Waits up to 30 seconds for a lock held by another connection before reporting busy.
  sqlite3_busy_timeout(db, 30000);
  // Mapped reads: a lookup in a table of large values touches several overflow pages, each a
  // read(2) and a copy without the map. The map is only an access path; the file is unchanged.
  std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA mmap_size=1073741824;";
  // A negative cache_size is in KiB: 2000 gives cache_size=-2000, about 2 MB. Zero or less keeps
  // SQLite's default.
  if (cache_kib > 0) pragmas += " PRAGMA cache_size=-" + std::to_string(cache_kib) + ";";
  if (auto e = c->ejecutar(pragmas.c_str()); !e) return base::fallo(e.error());
  return c;
}

Conexion::~Conexion() {
  // Cached statements are finalized first; otherwise sqlite3_close_v2 would keep the connection
  // open behind the scenes.
  for (auto& [sql, s] : guardadas_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

// The cache is keyed by the SQL text and does not evict, so it suits texts that vary by table
// alone, not by value.
ResM<Sentencia> Conexion::guardada(const std::string& sql) {
  auto [it, nueva] = guardadas_.try_emplace(sql, nullptr);
  // A statement still stepping (a caller nested on this connection) is not shared.
  if (!nueva && sqlite3_stmt_busy(it->second)) return Sentencia::preparar(*this, sql);
  if (nueva) {
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &it->second,
                           nullptr) != SQLITE_OK) {
      // Drops the empty slot, or the next call would take the null pointer for a prepared
      // statement.
      guardadas_.erase(it);
      return base::fallo(error());
    }
  }
  return Sentencia(this, it->second, true);
}

std::string Conexion::error() const { return sqlite3_errmsg(db_); }

ResM<void> Conexion::ejecutar(const char* sql) {
  char* texto = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &texto) != SQLITE_OK) {
    std::string e = texto ? texto : error();
    // The text was allocated by SQLite and must be freed by it; the copy above is made first.
    sqlite3_free(texto);
    return base::fallo(std::move(e));
  }
  return {};
}

ResM<Sentencia> Sentencia::preparar(Conexion& c, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.db(), sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    return base::fallo(c.error());
  }
  return Sentencia(&c, s);
}

// An owned statement is finalized, and finalizing the null of a moved-from one does nothing. A
// cached one is reset, which ends its read, and its bound copies are released. Either must happen
// before the connection is given back, so callers declare the loan before the statement.
Sentencia::~Sentencia() {
  if (!guardada_) {
    sqlite3_finalize(s_);
  } else if (s_ != nullptr) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

void Sentencia::blob(int i, base::VistaBytes b) {
  sqlite3_bind_blob64(s_, i, b.empty() ? &kVacio : b.data(), b.size(), SQLITE_TRANSIENT);
}

void Sentencia::texto(int i, std::string_view t) {
  sqlite3_bind_text64(s_, i, t.empty() ? "" : t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

ResM<bool> Sentencia::paso() {
  const int r = sqlite3_step(s_);
  if (r == SQLITE_ROW) return true;
  if (r == SQLITE_DONE) return false;
  return base::fallo(c_->error());
}

base::Bytes Sentencia::columna(int i) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
  const int n = sqlite3_column_bytes(s_, i);
  // SQLite returns a null pointer for a zero-length BLOB, which becomes empty Bytes. The copy is
  // needed because the pointer dies at the next step or reset.
  return p ? base::Bytes(p, p + n) : base::Bytes();
}

ResM<Fila> par(Sentencia& s) { return Fila(s.columna(0), s.columna(1)); }

// Opens the writer alone, which also creates the file if needed; read connections are opened on
// demand.
ResM<std::shared_ptr<Motor>> Motor::abrir(const std::filesystem::path& ruta, std::int64_t cache_kib) {
  std::shared_ptr<Motor> m(new Motor());
  m->ruta_ = ruta;
  m->cache_kib_ = cache_kib;
  auto c = Conexion::abrir(ruta, cache_kib);
  if (!c) return base::fallo(c.error());
  m->escritura_ = std::move(c).valor();
  return m;
}

Motor::Prestada::~Prestada() {
  // A moved-from loan holds null pointers, so the connection is returned once, by the last holder.
  if (motor && c) motor->devolver(std::move(c));
}

ResM<Motor::Prestada> Motor::prestar() {
  {
    std::lock_guard l(m_pool_);
    if (!pool_.empty()) {
      auto c = std::move(pool_.back());
      pool_.pop_back();
      return Prestada(shared_from_this(), std::move(c));
    }
  }
  // Opened outside the pool lock, so a slow open does not hold up other readers.
  auto c = Conexion::abrir(ruta_, cache_kib_);
  if (!c) return base::fallo(c.error());
  return Prestada(shared_from_this(), std::move(c).valor());
}

void Motor::devolver(std::unique_ptr<Conexion> c) {
  // A connection left inside a transaction (an abandoned walk) must not carry its snapshot on.
  if (!sqlite3_get_autocommit(c->db())) (void)c->ejecutar("ROLLBACK");
  std::lock_guard l(m_pool_);
  // At most 8 idle connections are kept, with their cached statements; a surplus one is closed.
  if (pool_.size() < 8) pool_.push_back(std::move(c));
}

ResM<bool> Motor::existe(std::string_view tabla) {
  auto p = prestar();
  if (!p) return base::fallo(p.error());
  auto s = Sentencia::preparar(*p->c, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?");
  if (!s) return base::fallo(s.error());
  s->texto(1, tabla);
  return s->paso();
}

ResM<void> Motor::crear(std::string_view tabla) {
  std::lock_guard l(m_escritura_);
  // WITHOUT ROWID stores the rows in the key's own tree, so a lookup needs one search instead of
  // two.
  const std::string sql = "CREATE TABLE IF NOT EXISTS " + def(tabla) + " (k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL) WITHOUT ROWID";
  return escritura_->ejecutar(sql.c_str());
}

ResM<std::optional<base::Bytes>> Motor::leer_en(Conexion& c, std::string_view tabla, base::VistaBytes clave) {
  auto s = c.guardada("SELECT v FROM " + def(tabla) + " WHERE k=?");
  if (!s) return base::fallo(s.error());
  s->blob(1, clave);
  auto r = s->paso();
  if (!r) return base::fallo(r.error());
  // No row gives an empty optional, while a stored empty value gives an optional holding empty
  // Bytes.
  if (!*r) return std::optional<base::Bytes>();
  return std::optional<base::Bytes>(s->columna(0));
}

ResM<void> Motor::poner_en(Conexion& c, std::string_view tabla, base::VistaBytes clave, base::VistaBytes valor) {
  auto s = c.guardada("INSERT OR REPLACE INTO " + def(tabla) + " (k, v) VALUES (?, ?)");
  if (!s) return base::fallo(s.error());
  s->blob(1, clave);
  s->blob(2, valor);
  auto r = s->paso();
  if (!r) return base::fallo(r.error());
  return {};
}

ResM<void> Motor::transaccion(const std::function<ResM<void>(Conexion&)>& f) {
  std::lock_guard l(m_escritura_);
  Conexion& c = *escritura_;
  // IMMEDIATE takes the write lock at the start. With a plain BEGIN, a read followed by a write
  // could fail because another connection wrote in between.
  if (auto r = c.ejecutar("BEGIN IMMEDIATE"); !r) return r;
  if (auto r = f(c); !r) {
    (void)c.ejecutar("ROLLBACK");
    return r;
  }
  if (auto r = c.ejecutar("COMMIT"); !r) {
    (void)c.ejecutar("ROLLBACK");
    return r;
  }
  return {};
}

ResM<std::optional<base::Bytes>> Motor::get(std::string_view tabla, base::VistaBytes clave) {
  auto p = prestar();
  if (!p) return base::fallo(p.error());
  return leer_en(*p->c, tabla, clave);
}

ResM<bool> Motor::contiene(std::string_view tabla, base::VistaBytes clave) {
  auto p = prestar();
  if (!p) return base::fallo(p.error());
  auto s = p->c->guardada("SELECT 1 FROM " + def(tabla) + " WHERE k=?");
  if (!s) return base::fallo(s.error());
  s->blob(1, clave);
  return s->paso();
}

ResM<std::vector<Fila>> Motor::pagina(std::string_view tabla, const std::optional<base::Bytes>& desde, std::size_t n) {
  auto p = prestar();
  if (!p) return base::fallo(p.error());
  // Prepared afresh rather than cached, since the limit is part of the text and each different n
  // would add a cache entry.
  auto s = Sentencia::preparar(*p->c, "SELECT k, v FROM " + def(tabla) + (desde ? " WHERE k>?" : "") +
                                          " ORDER BY k LIMIT " + std::to_string(n));
  if (!s) return base::fallo(s.error());
  // The placeholder exists just when desde is given, so it is bound under the same condition.
  if (desde) s->blob(1, *desde);
  std::vector<Fila> filas;
  for (;;) {
    auto r = s->paso();
    if (!r) return base::fallo(r.error());
    if (!*r) break;
    filas.emplace_back(s->columna(0), s->columna(1));
  }
  return filas;
}

ResM<std::vector<base::Bytes>> Motor::claves_en_rango(std::string_view tabla, base::VistaBytes bajo,
                                                      base::VistaBytes alto, std::size_t n) {
  auto p = prestar();
  if (!p) return base::fallo(p.error());
  // Both ends are included, and a low key above the high one gives an empty list.
  auto s = Sentencia::preparar(*p->c, "SELECT k FROM " + def(tabla) + " WHERE k>=? AND k<=? ORDER BY k LIMIT " +
                                          std::to_string(n));
  if (!s) return base::fallo(s.error());
  s->blob(1, bajo);
  s->blob(2, alto);
  std::vector<base::Bytes> claves;
  for (;;) {
    auto r = s->paso();
    if (!r) return base::fallo(r.error());
    if (!*r) break;
    claves.push_back(s->columna(0));
  }
  return claves;
}

ResM<void> Motor::sincronizar() {
  // Holding the writer mutex keeps this engine's own writes off the connection while its WAL
  // handle is used.
  std::lock_guard l(m_escritura_);
  // Under synchronous=NORMAL a commit lives in the WAL until it is synced; an empty transaction
  // writes nothing, so sync the WAL through SQLite's own handle of it.
  sqlite3_file* wal = nullptr;
  if (sqlite3_file_control(escritura_->db(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK) {
    return base::fallo(escritura_->error());
  }
  // The handle has no methods until SQLite has opened the WAL through this connection; then there
  // is nothing here to sync.
  if (wal != nullptr && wal->pMethods != nullptr) {
    if (const int r = wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL); r != SQLITE_OK) {
      return base::fallo(std::string(sqlite3_errstr(r)));
    }
  }
  // The WAL may be new since the folder was last synced.
  base::Descriptor dir(::open(ruta_.parent_path().empty() ? "." : ruta_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valido() && ::fsync(dir.get()) != 0) return base::fallo(std::string("fsync de la carpeta falló"));
  return {};
}

}  // namespace dorsk_store::kv
