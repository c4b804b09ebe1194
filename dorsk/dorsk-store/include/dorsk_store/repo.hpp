// An open version repository: one directory, every table and store of it in one value.
//
// Layouts, decided at opening and never changed afterwards:
//  - table layout: the tables in "tablas.db" (marked as a finished migration), a guard
//    directory "db" holding "LEEME", the objects and commits in packs under "paquetes/";
//  - old layout: the tables in the older store ("db" and its kin), the objects and commits in
//    its trees "objetos" and "commits", or in packs when "paquetes/LISTO" exists.
// A new repository takes the table layout when DORSK_STORE_BACKEND is exactly "packs", the old
// one otherwise. DORSK_CACHE_MB sizes the table store's cache.
//
// One process at a time: `open` takes an exclusive lock on the directory, held while any
// repository value of it lives in the process (openings in the same process share it); another
// process's `open` fails at once with the `EnUso` error. Table handles copied out of a
// repository keep its database open: drop them before the repository, whose last copy waits
// (up to ten seconds) for the database to close before it lets the lock go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/resultado.hpp"
#include "dorsk_store/alpha_paths_store.hpp"
#include "dorsk_store/ancla_store.hpp"
#include "dorsk_store/comentario_store.hpp"
#include "dorsk_store/commit_store.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/evento_store.hpp"
#include "dorsk_store/issue_store.hpp"
#include "dorsk_store/kv.hpp"
#include "dorsk_store/objeto_store.hpp"
#include "dorsk_store/op_log_store.hpp"
#include "dorsk_store/paquetes/paquetes.hpp"
#include "dorsk_store/petname_store.hpp"
#include "dorsk_store/propuesta_store.hpp"
#include "dorsk_store/refs_store.hpp"
#include "dorsk_store/release_store.hpp"

namespace dorsk_store::repo {

template <class T>
using Res = base::Resultado<T, StoreError>;

inline constexpr std::string_view kListo = "nació en paquetes\n";

// Every table and store of a repository, in the order `open` creates them.
struct CamposRepo {
  kv::Base base;
  kv::Arbol nodes;
  kv::Arbol attestations;
  kv::Arbol mst;
  kv::Arbol roots;
  kv::Arbol attestation_timestamps;
  kv::Arbol retractions;
  path_history_store::KvPathHistoryStore path_history;
  alpha_paths_store::KvAlphaPathsStore alpha_paths;
  kv::Arbol def_roots;
  objeto_store::KvObjetoStore objetos;
  commit_store::KvCommitStore commits;
  kv::Arbol mutaciones;
  refs_store::KvRefsStore refs;
  op_log_store::KvOpLogStore oplog;
  kv::Arbol snapshot_cache;
  kv::Arbol reviews;
  kv::Arbol trust;
  petname_store::KvPetnameStore petnames;
  propuesta_store::KvPropuestaStore propuestas;
  kv::Arbol atestaciones_build;
  kv::Arbol atestaciones_tarea;
  kv::Arbol aprobaciones_vara;
  kv::Arbol tomas;
  comentario_store::KvComentarioStore comentarios;
  ancla_store::KvAnclaStore anclas;
  evento_store::KvEventoStore eventos_estado;
  release_store::KvReleaseStore releases;
  issue_store::KvIssueStore issues;
  kv::Arbol def_cache;
  kv::Arbol git_shas;
};

// Holds the directory lock of one repository value; when the last copy goes, it waits for the
// table database to close before letting the lock go.
class CerrojoRepo {
 public:
  struct Estado;

 protected:
  std::shared_ptr<Estado> cerrojo_;
};

// The lock comes first among the bases so that it is released after every table is closed.
class PersistentRepo : private CerrojoRepo, public CamposRepo {
 public:
  // Opens (creating when there is none) the repository in `dir`. Prints one line on standard
  // error per pack store that had to cut or skip damaged bytes.
  static Res<PersistentRepo> open(const std::filesystem::path& dir);
  // Makes every write so far durable: objects, commits, then tables.
  Res<void> flush() const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  PersistentRepo(std::shared_ptr<Estado> cerrojo, CamposRepo campos, std::filesystem::path dir);
  std::filesystem::path dir_;
};

// The steps of `open`, each usable alone.

// The table store of the repository in `dir`, creating a new repository when there is none.
Res<kv::Base> base_de(const std::filesystem::path& dir);
// Whether DORSK_STORE_BACKEND is exactly "packs".
bool nacen_nuevos();
// Bytes of table-store cache from DORSK_CACHE_MB: 64 MiB unset or unparsable, 1 GiB for 0,
// else n MiB (modulo 2^64).
std::uint64_t cache_capacity();
Res<kv::Base> abrir_antigua(const std::filesystem::path& dir);
// Writes the guard "db/LEEME".
Res<void> cerrar_paso_a_antigua(const std::filesystem::path& dir);
struct FondoDePaquetes {
  std::shared_ptr<paquetes::Paquetes> objetos;
  std::shared_ptr<paquetes::Paquetes> commits;
};
// None without "paquetes/LISTO"; else both pack stores.
Res<std::optional<FondoDePaquetes>> fondo_de_paquetes(const std::filesystem::path& dir);

// Builds a remote object source from the text of the repository's "fuente" file. Set at most
// once; nothing in this system sets it.
using FabricaRemota = std::function<std::shared_ptr<objeto_store::FuenteObjetos>(const std::string&)>;
void instalar_fabrica_remota(FabricaRemota fabrica);

}  // namespace dorsk_store::repo
