// The table store of a repository: named tables of byte-string keys and values, ordered by their
// key bytes (a prefix first). Two back ends behind one interface, both SQLite files in WAL mode
// with one table per name:
//  - `Tablas` ("tablas.db", the current layout): every write commits at once without forcing the
//    disk and marks the store dirty; the committer thread "dorsk-tablas" makes dirty stores durable
//    every 500 ms, `confirmar` does it at once. It also holds the migration mark.
//  - `Antigua` ("db", the older layout): the same tables, made durable by `flush`.
// Handles may be shared between threads. Reads never wait for writes; writes run one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"

namespace dorsk_store::kv {

class Motor;
class Conexion;
class Tablas;
class Antigua;

template <class T>
using Res = base::Resultado<T, StoreError>;
using Fila = std::pair<base::Bytes, base::Bytes>;

// A forward walk over rows; failures arrive as items.
class Iter {
 public:
  class Fuente {
   public:
    virtual ~Fuente() = default;
    virtual std::optional<Res<Fila>> next() = 0;
  };
  explicit Iter(std::unique_ptr<Fuente> fuente) : fuente_(std::move(fuente)) {}
  // The next row or error; none at the end.
  std::optional<Res<Fila>> next() { return fuente_->next(); }

 private:
  std::unique_ptr<Fuente> fuente_;
};

class Arbol;

// A write transaction over tables of one store, seen by nobody until it commits whole.
class Transaccion {
 public:
  Res<std::optional<base::Bytes>> get(const Arbol& arbol, base::VistaBytes clave);
  Res<void> insert(const Arbol& arbol, base::VistaBytes clave, base::VistaBytes valor);

 private:
  friend class Arbol;
  Transaccion(Motor& motor, Conexion& conexion) : motor_(motor), conexion_(conexion) {}
  Motor& motor_;
  Conexion& conexion_;
};

// One named table. On `Tablas` every failure is `StoreError::Tablas`, `iter` is a snapshot as of
// the call and `update_and_fetch` runs its function exactly once; on `Antigua` failures are
// `StoreError::Antigua` and `iter` is a live walk.
class Arbol {
 public:
  using Actualizar = std::function<std::optional<base::Bytes>(const std::optional<base::Bytes>&)>;

  Res<std::optional<base::Bytes>> get(base::VistaBytes clave) const;
  // The value the key had before, if any.
  Res<std::optional<base::Bytes>> insert(base::VistaBytes clave, base::VistaBytes valor) const;
  Res<bool> contains_key(base::VistaBytes clave) const;
  // The value stored by this call (a function giving none leaves the row as it was).
  Res<std::optional<base::Bytes>> update_and_fetch(base::VistaBytes clave, const Actualizar& f) const;
  Iter iter() const;
  // Runs `f` in one write transaction of this table's store (the tables it touches must belong
  // to that store); a failure of `f` or of the commit leaves every table as it was.
  Res<void> transaccion(const std::function<Res<void>(Transaccion&)>& f) const;
  // False also when the table cannot be read.
  bool is_empty() const;

  // What the content-addressed collections of the older layout need: rows strictly after
  // `desde` (from the first without it), and keys within [bajo, alto]; at most n each.
  Res<std::vector<Fila>> pagina(const std::optional<base::Bytes>& desde, std::size_t n) const;
  Res<std::vector<base::Bytes>> claves_en_rango(base::VistaBytes bajo, base::VistaBytes alto, std::size_t n) const;

 private:
  friend class Tablas;
  friend class Antigua;
  friend class Transaccion;
  Arbol(std::shared_ptr<Tablas> t, std::shared_ptr<Antigua> a, std::string nombre);
  Motor& motor() const;
  StoreError error(std::string texto) const;

  std::shared_ptr<Tablas> tablas_;
  std::shared_ptr<Antigua> antigua_;
  std::shared_ptr<const std::string> nombre_;
};

// A read-only view of one table of `Tablas` inside its own read transaction, which lives as long
// as the view.
class Lectura {
 public:
  Lectura(Lectura&&) noexcept;
  ~Lectura();
  Res<std::optional<base::Bytes>> get(base::VistaBytes clave);
  // Every row, ascending, from the view's snapshot; the walk keeps the transaction.
  Iter iter() &&;

 private:
  friend class Tablas;
  struct Estado;
  explicit Lectura(std::unique_ptr<Estado> e);
  std::unique_ptr<Estado> e_;
};

class Tablas : public std::enable_shared_from_this<Tablas> {
 public:
  // Opens or creates the database file and starts the committer. `cache_kib` sizes the page
  // cache (0: SQLite's default).
  static Res<std::shared_ptr<Tablas>> abrir(const std::filesystem::path& ruta, std::int64_t cache_kib = 0);
  ~Tablas();

  Res<Lectura> leer(std::string_view nombre);
  // The migration mark: written durably, never read back beyond its presence.
  Res<void> marcar(base::VistaBytes valor);
  Res<bool> marcada();
  // Makes every write committed so far durable.
  Res<void> confirmar();
  Res<Arbol> open_tree(std::string_view nombre);
  // True while writes were committed without durability since the last `confirmar` began.
  bool sucio() const { return sucio_.load(); }

 private:
  friend class Arbol;
  friend class Lectura;
  struct Control;
  Tablas() = default;

  std::shared_ptr<Motor> motor_;
  std::atomic<bool> sucio_{false};
  std::shared_ptr<Control> control_;
};

class Antigua : public std::enable_shared_from_this<Antigua> {
 public:
  static Res<std::shared_ptr<Antigua>> abrir(const std::filesystem::path& ruta, std::int64_t cache_kib = 0);
  Res<Arbol> open_tree(std::string_view nombre);
  // Makes every write so far durable.
  Res<void> flush();

 private:
  friend class Arbol;
  Antigua() = default;
  std::shared_ptr<Motor> motor_;
};

class AbreArbol {
 public:
  virtual ~AbreArbol() = default;
  // Opens the named table, creating it (durably) when missing.
  virtual Res<Arbol> open_tree(std::string_view nombre) = 0;
};

// The table store of one repository, in whichever layout it has.
class Base : public AbreArbol {
 public:
  using Variante = std::variant<std::shared_ptr<Antigua>, std::shared_ptr<Tablas>>;
  explicit Base(Variante v) : v_(std::move(v)) {}
  Res<Arbol> open_tree(std::string_view nombre) override;
  // Makes every write so far durable, whichever the layout.
  Res<void> flush() const;
  const Variante& variante() const { return v_; }

 private:
  Variante v_;
};

}  // namespace dorsk_store::kv
