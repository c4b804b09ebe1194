/*
 * Opens a repository directory and assembles its stores. The directory lock comes first, then
 * base_de picks or creates the table database, fondo_de_paquetes opens the packs if they are in
 * use, and the tables are gathered into one PersistentRepo. Files on disk record which layout a
 * directory has, so the order in which they are written and checked matters. The lock state also
 * watches the table database, to keep the lock until that database is closed.
 */
#include "dorsk_store/repo.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/archivo.hpp"
#include "base/binario.hpp"
#include "base/utf8.hpp"
#include "cerrojo.hpp"

namespace dorsk_store::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTablas = "tablas.db";
constexpr std::string_view kTablasNuevo = "tablas.db.nuevo";
constexpr std::string_view kNacioEnTablas = "nació en tablas";
constexpr std::string_view kLeeme =
    "Las tablas de este repositorio viven en el archivo tablas.db; este directorio existe para que una "
    "versión antigua no abra aquí un almacén antiguo vacío.\n";
constexpr std::uint64_t kCachePorDefecto = 67108864;
// How long the last holder of the table database may take to close it (the committer may be in
// the middle of a sync).
constexpr auto kEsperaCierre = std::chrono::seconds(10);

StoreError io(const std::string& que, const fs::path& ruta, int codigo) {
  return StoreError::io(que + " " + ruta.string() + ": " + std::strerror(codigo));
}

StoreError io(const base::ErrorSistema& e) { return StoreError::io(base::mensaje(e)); }

// Guards the factory below. PersistentRepo::open holds it while calling the factory, so a factory
// must not call instalar_fabrica_remota or open another repository: the mutex is not recursive.
std::mutex m_fabrica;
FabricaRemota& fabrica_remota() {
  static FabricaRemota f;
  return f;
}

// Until no one holds `tablas` any more, that is until its file is closed; false when it outlives
// the wait.
bool esperar_cierre(const std::weak_ptr<kv::Tablas>& tablas) {
  const auto hasta = std::chrono::steady_clock::now() + kEsperaCierre;
  while (!tablas.expired()) {
    if (std::chrono::steady_clock::now() > hasta) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The LISTO marker is written after its directory exists. From then on fondo_de_paquetes reads
// objects and commits from packs, so this must not run on a repository whose objects are still in
// the older store.
Res<void> crear_listo(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir / "paquetes", ec);
  if (ec) return base::fallo(io("crear", dir / "paquetes", ec.value()));
  if (auto r = base::reemplazar_archivo(dir / "paquetes" / "LISTO", kListo); !r) return base::fallo(io(r.error()));
  return {};
}

bool existe(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present.
  return fs::exists(fs::symlink_status(p, ec));
}

std::int64_t cache_kib() { return static_cast<std::int64_t>(cache_capacity() / 1024); }

}  // namespace

// A destructor's body runs before its members are destroyed, so the wait below ends before
// `cerrojo` is released. The table pointer is weak because an owning one would keep the database
// open and make the wait run to its limit.
struct CerrojoRepo::Estado {
  std::shared_ptr<void> cerrojo;
  std::weak_ptr<kv::Tablas> tablas;
  // The tables were all dropped before this runs (the lock is the first base); the committer
  // may still hold the database for a moment, and another process must not open it meanwhile.
  ~Estado() { (void)esperar_cierre(tablas); }
};

bool nacen_nuevos() {
  const char* v = std::getenv("DORSK_STORE_BACKEND");
  return v != nullptr && std::string_view(v) == "packs";
}

// Cache size in bytes, from a variable given in MiB. "64" and "+64" both give 67108864, and "0"
// gives 1 GiB instead of no cache. Empty text, "12x", "-1" or a number too large for 64 bits falls
// back to the default.
std::uint64_t cache_capacity() {
  const char* v = std::getenv("DORSK_CACHE_MB");
  if (v == nullptr) return kCachePorDefecto;
  std::string_view t(v);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || fin != t.data() + t.size()) return kCachePorDefecto;
  return n == 0 ? 1073741824 : n << 20;
}

Res<kv::Base> abrir_antigua(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fallo(StoreError::antigua("crear " + dir.string() + ": " + ec.message()));
  auto a = kv::Antigua::abrir(dir / "db", cache_kib());
  if (!a) return base::fallo(std::move(a).error());
  return kv::Base(std::move(a).valor());
}

Res<void> cerrar_paso_a_antigua(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir / "db", ec);
  if (ec) return base::fallo(io("crear", dir / "db", ec.value()));
  if (auto r = base::reemplazar_archivo(dir / "db" / "LEEME", kLeeme); !r) return base::fallo(io(r.error()));
  return {};
}

// Decides by what is on disk, in this order: a table database is opened, traces of the older
// layout open the older store, and otherwise the environment chooses. Creating a new database does
// not return it; the loop goes round again and opens it through the first branch, with the same
// mark check as an existing one.
Res<kv::Base> base_de(const fs::path& dir) {
  for (;;) {
    const fs::path tablas = dir / kTablas;
    // Must come before the directory scan: cerrar_paso_a_antigua leaves a "db" directory beside
    // tablas.db, and the scan would take it for the older layout.
    if (existe(tablas)) {
      auto t = kv::Tablas::abrir(tablas, cache_kib());
      if (!t) return base::fallo(std::move(t).error());
      auto marcada = (*t)->marcada();
      if (!marcada) return base::fallo(std::move(marcada).error());
      if (!*marcada) return base::fallo(StoreError::objeto(tablas.string() + " sin la marca de migración terminada"));
      return kv::Base(std::move(t).valor());
    }
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
      fs::directory_iterator it(dir, ec);
      if (ec) return base::fallo(io("listar", dir, ec.value()));
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string nombre = base::utf8_reparado(it->path().filename().native());
        // One of these names is enough to keep the directory on the older store, even when new
        // repositories are set to use packs.
        if (nombre == "db" || nombre == "conf" || nombre == "blobs" || nombre.starts_with("snap.")) {
          return abrir_antigua(dir);
        }
      }
    }
    if (!nacen_nuevos()) return abrir_antigua(dir);

    if (auto r = crear_listo(dir); !r) return base::fallo(std::move(r).error());
    const fs::path nuevo = dir / kTablasNuevo;
    // Clears what an interrupted attempt may have left. The final name appears only after the
    // rename, so a half-made database is never taken for a finished one.
    fs::remove(nuevo, ec);
    {
      auto t = kv::Tablas::abrir(nuevo, cache_kib());
      if (!t) return base::fallo(std::move(t).error());
      std::shared_ptr<kv::Tablas> db = std::move(t).valor();
      if (auto r = db->marcar(base::vista(kNacioEnTablas)); !r) return base::fallo(std::move(r).error());
      // Renamed only once closed: an open database under the final name could lose its
      // write-ahead log to the rename.
      std::weak_ptr<kv::Tablas> debil = db;
      // Drops the last reference held here; the weak pointer then shows when the committer has let
      // go too.
      db.reset();
      if (!esperar_cierre(debil)) return base::fallo(StoreError::io(nuevo.string() + " sigue abierta"));
    }
    fs::rename(nuevo, tablas, ec);
    if (ec) return base::fallo(io("renombrar", nuevo, ec.value()));
    if (auto r = cerrar_paso_a_antigua(dir); !r) return base::fallo(std::move(r).error());
  }
}

// Returns none when there is no LISTO marker, which tells open to look for objects and commits in
// the older store. With the marker, both packs must open or the call fails.
Res<std::optional<FondoDePaquetes>> fondo_de_paquetes(const fs::path& dir) {
  const fs::path raiz = dir / "paquetes";
  if (!existe(raiz / "LISTO")) return std::optional<FondoDePaquetes>();
  std::error_code ec;
  // Removed before the packs are opened; if it cannot be removed, the repository does not open.
  if (existe(raiz / "objetos.nuevo")) {
    fs::remove_all(raiz / "objetos.nuevo", ec);
    if (ec) return base::fallo(io("borrar", raiz / "objetos.nuevo", ec.value()));
  }
  FondoDePaquetes fondo;
  // Each of the two gets a quarter of the capacity for itself: 16 MiB each at the 64 MiB default,
  // 32 MiB together.
  for (auto [nombre, destino] : {std::pair{"objetos", &fondo.objetos}, std::pair{"commits", &fondo.commits}}) {
    // The cache's share for values decoded from packs (the rest goes to SQLite's page cache).
    auto p = paquetes::Paquetes::abrir(raiz / nombre, {.recientes = cache_capacity() / 4});
    if (!p) return base::fallo(StoreError(std::move(p).error()));
    *destino = std::move(p).valor();
  }
  for (auto [nombre, p] : {std::pair{"objetos", &fondo.objetos}, std::pair{"commits", &fondo.commits}}) {
    const paquetes::Informe& inf = (*p)->informe();
    // Trimmed tails and skipped stretches are reported on stderr, but they do not stop the
    // repository from opening.
    if (inf.cortados != 0 || inf.saltos != 0) {
      std::ostringstream linea;
      linea << "dorsk: paquetes de " << nombre << " — " << inf.cortados << " bytes de cola cortada recortados, "
            << inf.saltos << " tramos dañados salteados (el fsck dice qué falta)\n";
      std::cerr << linea.str() << std::flush;
    }
  }
  return std::optional(std::move(fondo));
}

void instalar_fabrica_remota(FabricaRemota fabrica) {
  std::lock_guard l(m_fabrica);
  // The first factory installed stays; later calls are ignored. A repository opened before any is
  // installed gets no remote source.
  if (!fabrica_remota()) fabrica_remota() = std::move(fabrica);
}

PersistentRepo::PersistentRepo(std::shared_ptr<Estado> cerrojo, CamposRepo campos, fs::path dir)
    : CamposRepo(std::move(campos)), dir_(std::move(dir)) {
  cerrojo_ = std::move(cerrojo);
}

namespace {

// The alpha-paths upgrade: "alpha_paths" filled from "path_history", once.
Res<void> llenar_alpha_paths(const kv::Arbol& historia, const alpha_paths_store::KvAlphaPathsStore& alpha) {
  // Turns the table around: each path's list of (id, number) pairs becomes one record per id and
  // path. A list is decoded in full before any of its pairs is recorded, and any bad entry stops
  // the upgrade with an error.
  auto it = historia.iter();
  while (auto fila = it.next()) {
    if (!*fila) return base::fallo(std::move(*fila).error());
    const auto& [clave, valor] = **fila;
    const std::string_view ruta = base::como_texto(clave);
    if (!base::utf8_valido(ruta)) return base::fallo(StoreError::hash_inconsistente());
    base::binario::Lector l(valor);
    auto n = l.cuenta(33);
    if (!n) return base::fallo(StoreError(n.error()));
    std::vector<std::pair<format::cable::Id, std::uint64_t>> pares;
    for (std::size_t i = 0; i < *n; ++i) {
      auto id = l.arreglo<32>();
      if (!id) return base::fallo(StoreError(id.error()));
      auto numero = l.u64();
      if (!numero) return base::fallo(StoreError(numero.error()));
      pares.emplace_back(*id, *numero);
    }
    for (const auto& [id, numero] : pares) {
      if (auto r = alpha.record(id, ruta, numero); !r) return r;
    }
  }
  return alpha.flush();
}

// Writes the parser version into a repository that has no parsed nodes yet.
Res<void> version_de_parseo(kv::Base& base, const kv::Arbol& nodes) {
  auto meta = base.open_tree("meta");
  if (!meta) return base::fallo(std::move(meta).error());
  auto v = meta->get(base::vista("version_parseo"));
  if (!v) return base::fallo(std::move(v).error());
  // Any four-byte value counts as a version and is kept, whatever its number. When nodes exist
  // without one, nothing is written, since they may come from another parser version.
  if (*v && (*v)->size() == 4) return {};
  if (!nodes.is_empty()) return {};
  const base::Bytes dos{2, 0, 0, 0};
  if (auto r = meta->insert(base::vista("version_parseo"), dos); !r) return base::fallo(std::move(r).error());
  return {};
}

}  // namespace

Res<PersistentRepo> PersistentRepo::open(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fallo(io("crear", dir, ec.value()));
  // Taken before any database is opened or created, so two processes cannot both go through the
  // creation steps in base_de. A lock held elsewhere is reported as in use, apart from other lock
  // failures.
  auto cerrojo = cerrojo::tomar(dir);
  if (!cerrojo) {
    if (cerrojo.error() == EWOULDBLOCK) {
      return base::fallo(StoreError::en_uso(dir));
    }
    return base::fallo(io("bloquear", dir, cerrojo.error()));
  }
  // Declared before the tables on purpose: locals are destroyed in reverse order, so on an early
  // return the tables go first, and then this waits for the database to close and frees the lock.
  auto estado = std::make_shared<Estado>();
  estado->cerrojo = std::move(cerrojo).valor();

  auto b = base_de(dir);
  if (!b) return base::fallo(std::move(b).error());
  kv::Base base = std::move(b).valor();
  if (const auto* t = std::get_if<std::shared_ptr<kv::Tablas>>(&base.variante())) estado->tablas = *t;
  const auto* antigua = std::get_if<std::shared_ptr<kv::Antigua>>(&base.variante());

  std::optional<StoreError> fallo;
  // Opens a table, or remembers the first failure and makes later calls return at once. This lets
  // tables be opened in groups with one check, but `fallo` must be tested before any of the
  // returned optionals is dereferenced.
  auto tabla = [&](std::string_view nombre) -> std::optional<kv::Arbol> {
    if (fallo) return std::nullopt;
    auto a = base.open_tree(nombre);
    if (!a) {
      fallo = std::move(a).error();
      return std::nullopt;
    }
    return std::move(a).valor();
  };
  auto nodes = tabla("nodes"), attestations = tabla("attestations"), mst = tabla("mst"), roots = tabla("roots"),
       attestation_timestamps = tabla("attestation_timestamps"), retractions = tabla("retractions"),
       path_history = tabla("path_history"), alpha_paths = tabla("alpha_paths"), def_roots = tabla("def_roots");
  if (fallo) return base::fallo(std::move(*fallo));

  // An older store moves to packs here only while it has no objects and no commits; with either
  // present it stays as it is. This has to precede fondo_de_paquetes, which looks for the marker.
  if (antigua != nullptr && nacen_nuevos()) {
    auto objetos = (*antigua)->open_tree("objetos");
    if (!objetos) return base::fallo(std::move(objetos).error());
    auto commits = (*antigua)->open_tree("commits");
    if (!commits) return base::fallo(std::move(commits).error());
    if (objetos->is_empty() && commits->is_empty() && !existe(dir / "paquetes" / "LISTO")) {
      if (auto r = crear_listo(dir); !r) return base::fallo(std::move(r).error());
    }
  }

  auto fondo = fondo_de_paquetes(dir);
  if (!fondo) return base::fallo(std::move(fondo).error());
  std::optional<objeto_store::KvObjetoStore> objetos;
  std::optional<commit_store::KvCommitStore> commits;
  // Packs are used whenever they exist, over either kind of base. Without them, objects and
  // commits can come only from the older store, so a table database on its own is an error and not
  // an empty repository.
  if (*fondo) {
    objetos.emplace(tabla::Tabla((*fondo)->objetos));
    commits.emplace(commit_store::KvCommitStore::sobre_paquetes((*fondo)->commits));
  } else if (antigua == nullptr) {
    return base::fallo(StoreError::objeto(
        "las tablas están en la base de tablas, pero los objetos y commits no están en paquetes"));
  } else {
    auto o = objeto_store::KvObjetoStore::open_tree(**antigua, "objetos");
    if (!o) return base::fallo(std::move(o).error());
    auto c = commit_store::KvCommitStore::open_tree(**antigua, "commits");
    if (!c) return base::fallo(std::move(c).error());
    objetos.emplace(std::move(o).valor());
    commits.emplace(std::move(c).valor());
  }
  auto hijos = tabla("commit_hijos");
  if (fallo) return base::fallo(std::move(*fallo));
  // The table of children is attached to the commit store whichever backend was chosen above.
  commits.emplace(std::move(*commits).con_hijos(std::move(*hijos)));

  {
    std::ifstream f(dir / "fuente", std::ios::binary);
    std::ostringstream texto;
    // The file is optional. An empty one is skipped as well, because streaming zero characters
    // from a buffer sets the fail bit.
    if (f && (texto << f.rdbuf())) {
      std::lock_guard l(m_fabrica);
      if (fabrica_remota()) {
        std::string t = texto.str();
        const auto blanco = " \t\r\n\f\v";
        // Trims both ends. For text that is all blanks the first erase removes everything; the
        // second search then gives npos, and npos + 1 wraps to 0, a valid position in an empty
        // string.
        t.erase(0, t.find_first_not_of(blanco));
        t.erase(t.find_last_not_of(blanco) + 1);
        // A null source leaves the object store without a remote.
        if (auto fuente = fabrica_remota()(t)) objetos.emplace(std::move(*objetos).con_remoto(std::move(fuente)));
      }
    }
  }

  auto mutaciones = tabla("mutaciones"), refs = tabla("refs"), oplog = tabla("oplog"),
       snapshot_cache = tabla("snapshot_cache"), reviews = tabla("reviews"), trust = tabla("trust"),
       petnames = tabla("petnames"), propuestas = tabla("propuestas"), atestaciones_build = tabla("atestaciones_build"),
       atestaciones_tarea = tabla("atestaciones_tarea"), aprobaciones_vara = tabla("aprobaciones_vara"),
       tomas = tabla("tomas");
  if (fallo) return base::fallo(std::move(*fallo));
  auto comentarios = comentario_store::KvComentarioStore::open_tree(base, "comentarios");
  if (!comentarios) return base::fallo(std::move(comentarios).error());
  auto anclas = tabla("anclas");
  if (fallo) return base::fallo(std::move(*fallo));
  auto eventos = evento_store::KvEventoStore::open_tree(base, "eventos_estado");
  if (!eventos) return base::fallo(std::move(eventos).error());
  auto releases = tabla("releases"), issues = tabla("issues"), def_cache = tabla("def_cache"),
       git_shas = tabla("git_shas");
  if (fallo) return base::fallo(std::move(*fallo));

  alpha_paths_store::KvAlphaPathsStore alpha(*alpha_paths, base);
  // Runs just when there is history and no alpha path yet, so it is not repeated once records
  // exist. The tables are still needed here and for the version check, which is why they are moved
  // into `campos` afterwards.
  if (alpha_paths->is_empty() && !path_history->is_empty()) {
    if (auto r = llenar_alpha_paths(*path_history, alpha); !r) return base::fallo(std::move(r).error());
  }
  if (auto r = version_de_parseo(base, *nodes); !r) return base::fallo(std::move(r).error());

  // The values are matched to fields by position, and many are plain tables of the same type, so
  // two swapped lines could compile and mix up their data. Keep this order equal to that of
  // CamposRepo.
  CamposRepo campos{base,
                    std::move(*nodes),
                    std::move(*attestations),
                    std::move(*mst),
                    std::move(*roots),
                    std::move(*attestation_timestamps),
                    std::move(*retractions),
                    {std::move(*path_history)},
                    std::move(alpha),
                    std::move(*def_roots),
                    std::move(*objetos),
                    std::move(*commits),
                    std::move(*mutaciones),
                    refs_store::KvRefsStore(std::move(*refs)),
                    op_log_store::KvOpLogStore(std::move(*oplog)),
                    std::move(*snapshot_cache),
                    std::move(*reviews),
                    std::move(*trust),
                    petname_store::KvPetnameStore(std::move(*petnames)),
                    propuesta_store::KvPropuestaStore(std::move(*propuestas)),
                    std::move(*atestaciones_build),
                    std::move(*atestaciones_tarea),
                    std::move(*aprobaciones_vara),
                    std::move(*tomas),
                    std::move(comentarios).valor(),
                    ancla_store::KvAnclaStore(std::move(*anclas)),
                    std::move(eventos).valor(),
                    release_store::KvReleaseStore(std::move(*releases)),
                    issue_store::KvIssueStore(std::move(*issues)),
                    std::move(*def_cache),
                    std::move(*git_shas)};
  return PersistentRepo(std::move(estado), std::move(campos), dir);
}

// Objects and commits are flushed before the base, whose refs name them. The choice is made per
// table: packs flush themselves, and anything else is flushed through the older store. The first
// error stops the sequence.
Res<void> PersistentRepo::flush() const {
  for (const tabla::Tabla* t : {&objetos.tabla(), &commits.tabla()}) {
    if (const auto* p = std::get_if<std::shared_ptr<paquetes::Paquetes>>(&t->variante())) {
      if (auto r = (*p)->bajar_a_disco(); !r) return base::fallo(StoreError(std::move(r).error()));
    } else if (const auto* a = std::get_if<std::shared_ptr<kv::Antigua>>(&base.variante())) {
      if (auto r = (*a)->flush(); !r) return r;
    }
  }
  return base.flush();
}

}  // namespace dorsk_store::repo
