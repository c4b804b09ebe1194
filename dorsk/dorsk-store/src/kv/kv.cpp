/*
 * Offers named key-value trees over two back ends, Tablas and Antigua, which share the same SQLite
 * engine. An Arbol holds a pointer to one of them and sends its calls to that engine, tagging
 * errors with the back end they came from. Writes commit at once but are not yet durable; on
 * Tablas they also set a dirty flag, and a background thread syncs a dirty store about twice a
 * second. Antigua syncs on flush. Iterating Tablas walks a fixed snapshot, while iterating Antigua
 * reads live pages.
 */
#include "dorsk_store/kv.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kv/motor.hpp"

namespace dorsk_store::kv {

namespace {

constexpr std::string_view kMarca = "__dorsk";
constexpr std::string_view kListo = "LISTO";

// A walk over the snapshot of a read transaction held by its own connection.
class FuenteInstantanea : public Iter::Fuente {
 public:
  // The owner pointer keeps the store alive for as long as the walk, even if the caller drops its
  // own handle.
  FuenteInstantanea(std::shared_ptr<void> dueno, Motor::Prestada p, std::string tabla)
      : dueno_(std::move(dueno)), p_(std::move(p)), tabla_(std::move(tabla)) {}

  // Begins the transaction and takes the first row, which fixes the snapshot.
  ResM<void> empezar() {
    if (auto r = p_.c->ejecutar("BEGIN"); !r) return r;
    auto s = Sentencia::preparar(*p_.c, "SELECT k, v FROM " + def(tabla_) + " ORDER BY k");
    if (!s) return base::fallo(s.error());
    s_.emplace(std::move(s).valor());
    // A plain BEGIN takes no snapshot in SQLite; the first read does. Without this step, a write
    // committed before the first next() would show up in the walk.
    adelantar();
    return {};
  }

  std::optional<Res<Fila>> next() override {
    // One row is held ahead. Stepping happens just after a row is handed out, so the statement is
    // not stepped again once it is done, which would make SQLite restart it.
    if (!siguiente_) return std::nullopt;
    std::optional<Res<Fila>> r = std::move(siguiente_);
    // A moved-from optional still counts as full, so it must be emptied or the end of the walk
    // would go unseen.
    siguiente_.reset();
    // An error is delivered once and ends the walk, because nothing is fetched after it.
    if (r->ok()) adelantar();
    return r;
  }

 private:
  void adelantar() {
    auto paso = s_->paso();
    if (!paso) {
      siguiente_.emplace(base::fallo(StoreError::tablas(paso.error())));
    } else if (*paso) {
      auto f = par(*s_);
      if (f) siguiente_.emplace(std::move(f).valor());
      else siguiente_.emplace(base::fallo(StoreError::tablas(f.error())));
    }
  }

  std::shared_ptr<void> dueno_;
  Motor::Prestada p_;
  std::string tabla_;
  std::optional<Sentencia> s_;  // finalized before the connection goes back
  std::optional<Res<Fila>> siguiente_;
};

// A live walk in pages: rows written meanwhile may or may not appear.
class FuenteViva : public Iter::Fuente {
 public:
  explicit FuenteViva(Arbol a) : a_(std::move(a)) {}
  std::optional<Res<Fila>> next() override {
    // True at the start too, as both are 0, so the first call loads the first page.
    if (i_ == pagina_.size()) {
      if (fin_) return std::nullopt;
      auto p = a_.pagina(ultima_, 256);
      if (!p) {
        fin_ = true;
        return Res<Fila>(base::fallo(p.error()));
      }
      pagina_ = std::move(p).valor();
      i_ = 0;
      // A short page is the last one: 600 rows come as 256, 256 and 88, with no fourth query.
      // Exactly 256 rows need a second query, which comes back empty.
      fin_ = pagina_.size() < 256;
      if (pagina_.empty()) return std::nullopt;
    }
    // The next page starts strictly after this key, so no row is repeated even if rows are written
    // between pages.
    ultima_ = pagina_[i_].first;
    return Res<Fila>(pagina_[i_++]);
  }

 private:
  Arbol a_;
  std::vector<Fila> pagina_;
  std::size_t i_ = 0;
  std::optional<base::Bytes> ultima_;
  bool fin_ = false;
};

// Yields one error and then ends. It lets iter() report a failed start through the walk itself, as
// iter() has no error result.
class FuenteError : public Iter::Fuente {
 public:
  explicit FuenteError(StoreError e) : e_(std::move(e)) {}
  std::optional<Res<Fila>> next() override {
    if (!e_) return std::nullopt;
    Res<Fila> r = base::fallo(std::move(*e_));
    e_.reset();
    return r;
  }

 private:
  std::optional<StoreError> e_;
};

}  // namespace

// --- Arbol ---

Arbol::Arbol(std::shared_ptr<Tablas> t, std::shared_ptr<Antigua> a, std::string nombre)
    : tablas_(std::move(t)), antigua_(std::move(a)), nombre_(std::make_shared<const std::string>(std::move(nombre))) {}

// Exactly one of the two pointers is set by the open_tree functions, and this choice depends on
// it.
Motor& Arbol::motor() const { return tablas_ ? *tablas_->motor_ : *antigua_->motor_; }

StoreError Arbol::error(std::string texto) const {
  return tablas_ ? StoreError::tablas(std::move(texto)) : StoreError::antigua(std::move(texto));
}

Res<std::optional<base::Bytes>> Arbol::get(base::VistaBytes clave) const {
  auto r = motor().get(*nombre_, clave);
  if (!r) return base::fallo(error(r.error()));
  return std::move(r).valor();
}

// Returns the value the key had before, or none if it was new.
Res<std::optional<base::Bytes>> Arbol::insert(base::VistaBytes clave, base::VistaBytes valor) const {
  auto r = motor().escribir(*nombre_, clave, [&](const std::optional<base::Bytes>&) {
    return std::optional<base::Bytes>(base::Bytes(valor.begin(), valor.end()));
  });
  if (!r) return base::fallo(error(r.error()));
  // Set after the commit, so that a sync which clears the flag cannot miss this write.
  if (tablas_) tablas_->sucio_.store(true);
  return std::move(r->first);
}

Res<bool> Arbol::contains_key(base::VistaBytes clave) const {
  auto r = motor().contiene(*nombre_, clave);
  if (!r) return base::fallo(error(r.error()));
  return *r;
}

// Returns the value that f gave. When f gives none, the row stays as it was and the result is
// empty, even if a value is stored.
Res<std::optional<base::Bytes>> Arbol::update_and_fetch(base::VistaBytes clave, const Actualizar& f) const {
  auto r = motor().escribir(*nombre_, clave, f);
  if (!r) return base::fallo(error(r.error()));
  if (tablas_) tablas_->sucio_.store(true);
  return std::move(r->second);
}

Iter Arbol::iter() const {
  if (!tablas_) return Iter(std::make_unique<FuenteViva>(*this));
  auto l = tablas_->leer(*nombre_);
  if (!l) return Iter(std::make_unique<FuenteError>(std::move(l).error()));
  return std::move(*l).iter();
}

// f must work through its Transaccion. Writing through an Arbol of the same store inside f would
// lock the writer mutex that this thread already holds.
Res<void> Arbol::transaccion(const std::function<Res<void>(Transaccion&)>& f) const {
  std::optional<StoreError> fallo_f;
  auto r = motor().transaccion([&](Conexion& c) -> ResM<void> {
    Transaccion t(motor(), c);
    if (auto e = f(t); !e) {
      // The engine carries errors as plain strings, so the typed error is kept aside. The string
      // below just triggers the rollback and is not seen by the caller, because fallo_f is checked
      // first.
      fallo_f = std::move(e).error();
      return base::fallo(std::string("cancelada"));
    }
    return {};
  });
  if (fallo_f) return base::fallo(std::move(*fallo_f));
  if (!r) return base::fallo(error(r.error()));
  if (tablas_) tablas_->sucio_.store(true);
  return {};
}

// Reads on the writer's connection, so it sees what this transaction has already inserted.
Res<std::optional<base::Bytes>> Transaccion::get(const Arbol& arbol, base::VistaBytes clave) {
  // The transaction covers one database file; a tree of another engine would be looked up by name
  // in the wrong file.
  if (&arbol.motor() != &motor_) return base::fallo(arbol.error("tabla de otro almacén en la transacción"));
  auto r = motor_.leer_en(conexion_, *arbol.nombre_, clave);
  if (!r) return base::fallo(arbol.error(r.error()));
  return std::move(r).valor();
}

Res<void> Transaccion::insert(const Arbol& arbol, base::VistaBytes clave, base::VistaBytes valor) {
  if (&arbol.motor() != &motor_) return base::fallo(arbol.error("tabla de otro almacén en la transacción"));
  auto r = motor_.poner_en(conexion_, *arbol.nombre_, clave, valor);
  if (!r) return base::fallo(arbol.error(r.error()));
  return {};
}

// A failed read counts as an element, so an error gives false rather than passing for an empty
// tree.
bool Arbol::is_empty() const {
  auto primero = iter().next();
  return !primero.has_value();
}

Res<std::vector<Fila>> Arbol::pagina(const std::optional<base::Bytes>& desde, std::size_t n) const {
  auto r = motor().pagina(*nombre_, desde, n);
  if (!r) return base::fallo(error(r.error()));
  return std::move(r).valor();
}

Res<std::vector<base::Bytes>> Arbol::claves_en_rango(base::VistaBytes bajo, base::VistaBytes alto, std::size_t n) const {
  auto r = motor().claves_en_rango(*nombre_, bajo, alto, n);
  if (!r) return base::fallo(error(r.error()));
  return std::move(r).valor();
}

// --- Lectura ---

struct Lectura::Estado {
  std::shared_ptr<Tablas> tablas;
  std::unique_ptr<FuenteInstantanea> fuente;
  std::string nombre;
};

Lectura::Lectura(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Lectura::Lectura(Lectura&&) noexcept = default;
// Defaulted here, where Estado is complete, because unique_ptr needs the full type to delete it.
Lectura::~Lectura() = default;

Res<std::optional<base::Bytes>> Lectura::get(base::VistaBytes clave) {
  auto r = e_->tablas->motor_->get(e_->nombre, clave);
  if (!r) return base::fallo(StoreError::tablas(r.error()));
  return std::move(r).valor();
}

// Consumes the Lectura. The walk holds its own reference to the store, so the Iter may outlive
// this object.
Iter Lectura::iter() && { return Iter(std::move(e_->fuente)); }

// --- Tablas ---

struct Tablas::Control {
  // Shared by the store and its committer thread, so the thread can still use the mutex after the
  // store is gone.
  std::mutex m;
  std::condition_variable cv;
  bool fin = false;
};

Res<std::shared_ptr<Tablas>> Tablas::abrir(const std::filesystem::path& ruta, std::int64_t cache_kib) {
  auto m = Motor::abrir(ruta, cache_kib);
  if (!m) return base::fallo(StoreError::tablas(m.error()));
  std::shared_ptr<Tablas> t(new Tablas());
  t->motor_ = std::move(m).valor();
  t->control_ = std::make_shared<Control>();
  // A weak reference: a strong one in the thread would keep the store open for ever.
  std::weak_ptr<Tablas> debil = t;
  try {
    std::thread([debil, control = t->control_] {
      pthread_setname_np(pthread_self(), "dorsk-tablas");
      for (;;) {
        {
          std::unique_lock l(control->m);
          if (control->cv.wait_for(l, std::chrono::milliseconds(500), [&] { return control->fin; })) return;
        }
        // The control mutex is already released here. This may become the last reference, and
        // ~Tablas, which locks that mutex, would then run on this thread.
        auto tablas = debil.lock();
        if (!tablas) return;
        if (tablas->sucio()) (void)tablas->confirmar();
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Starting a thread throws when the system has no room for another; that becomes an ordinary
    // error here.
    return base::fallo(StoreError(e.code()));
  }
  return t;
}

Tablas::~Tablas() {
  // Wakes the committer so it ends now rather than at its next period.
  std::lock_guard l(control_->m);
  control_->fin = true;
  control_->cv.notify_all();
}

Res<Lectura> Tablas::leer(std::string_view nombre) {
  auto p = motor_->prestar();
  if (!p) return base::fallo(StoreError::tablas(p.error()));
  auto fuente = std::make_unique<FuenteInstantanea>(shared_from_this(), std::move(p).valor(), std::string(nombre));
  if (auto r = fuente->empezar(); !r) return base::fallo(StoreError::tablas(r.error()));
  auto e = std::make_unique<Lectura::Estado>();
  e->tablas = shared_from_this();
  e->fuente = std::move(fuente);
  e->nombre = std::string(nombre);
  return Lectura(std::move(e));
}

// Syncs before returning, so success means that the mark and the commits before it are on disk.
Res<void> Tablas::marcar(base::VistaBytes valor) {
  if (auto r = motor_->crear(kMarca); !r) return base::fallo(StoreError::tablas(r.error()));
  auto r = motor_->escribir(kMarca, base::vista(kListo), [&](const std::optional<base::Bytes>&) {
    return std::optional<base::Bytes>(base::Bytes(valor.begin(), valor.end()));
  });
  if (!r) return base::fallo(StoreError::tablas(r.error()));
  if (auto s = motor_->sincronizar(); !s) return base::fallo(StoreError::tablas(s.error()));
  return {};
}

Res<bool> Tablas::marcada() {
  auto existe = motor_->existe(kMarca);
  if (!existe) return base::fallo(StoreError::tablas(existe.error()));
  // Asking must not create the table, and a query on a missing table would fail, so absence is
  // answered here.
  if (!*existe) return false;
  auto r = motor_->get(kMarca, base::vista(kListo));
  if (!r) return base::fallo(StoreError::tablas(r.error()));
  return r->has_value();
}

Res<void> Tablas::confirmar() {
  // Cleared first: a write that commits meanwhile sets it again for the committer's next look.
  sucio_.store(false);
  if (auto r = motor_->sincronizar(); !r) return base::fallo(StoreError::tablas(r.error()));
  return {};
}

Res<Arbol> Tablas::open_tree(std::string_view nombre) {
  auto existe = motor_->existe(nombre);
  if (!existe) return base::fallo(StoreError::tablas(existe.error()));
  // Reopening an existing tree skips the writer lock and the sync. If another caller creates the
  // table after the check, crear still succeeds because it uses IF NOT EXISTS.
  if (!*existe) {
    if (auto r = motor_->crear(nombre); !r) return base::fallo(StoreError::tablas(r.error()));
    if (auto r = motor_->sincronizar(); !r) return base::fallo(StoreError::tablas(r.error()));
  }
  return Arbol(shared_from_this(), nullptr, std::string(nombre));
}

// --- Antigua ---

Res<std::shared_ptr<Antigua>> Antigua::abrir(const std::filesystem::path& ruta, std::int64_t cache_kib) {
  auto m = Motor::abrir(ruta, cache_kib);
  if (!m) return base::fallo(StoreError::antigua(m.error()));
  std::shared_ptr<Antigua> a(new Antigua());
  a->motor_ = std::move(m).valor();
  return a;
}

// Unlike Tablas, this does not sync a new table; flush does that.
Res<Arbol> Antigua::open_tree(std::string_view nombre) {
  if (auto r = motor_->crear(nombre); !r) return base::fallo(StoreError::antigua(r.error()));
  return Arbol(nullptr, shared_from_this(), std::string(nombre));
}

Res<void> Antigua::flush() {
  if (auto r = motor_->sincronizar(); !r) return base::fallo(StoreError::antigua(r.error()));
  return {};
}

// --- Base ---

Res<Arbol> Base::open_tree(std::string_view nombre) {
  return std::visit([&](const auto& b) { return b->open_tree(nombre); }, v_);
}

// On either back end this ends in the engine's sincronizar; for Tablas it also clears the dirty
// flag.
Res<void> Base::flush() const {
  if (const auto* t = std::get_if<std::shared_ptr<Tablas>>(&v_)) return (*t)->confirmar();
  return std::get<std::shared_ptr<Antigua>>(v_)->flush();
}

}  // namespace dorsk_store::kv
