/*
 * New history directories and new signed commits are made here. The three public commit functions
 * differ only in what they fix beforehand and share one routine, which picks branch and parent,
 * hashes the folder unless given a tree, refuses while conflict blocks remain, and then stores the
 * commit, moves the branch, records the operation and flushes. That order keeps a refused commit
 * from moving the branch.
 */
#include "dorsk_vista/commit.hpp"

#include <sys/stat.h>

#include "base/archivo.hpp"
#include "base/utf8.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_store/keypair_file.hpp"
#include "dorsk_store/merge_arbol.hpp"

namespace dorsk_vista::commit {

namespace {

VistaError error_io(int codigo) { return VistaError::io(std::error_code(codigo, std::generic_category())); }

// The files the parent left in conflict whose text still holds conflict markers.
Res<std::vector<std::string>> sin_resolver(const PersistentRepo& repo, const std::filesystem::path& dir, const Id& arbol) {
  // Only paths the parent's tree records as conflicts are looked at, so an ordinary file that
  // happens to contain such markers does not block a commit.
  auto rutas = dorsk_store::merge_arbol::rutas_en_conflicto(repo.objetos.fuente(), arbol);
  if (!rutas) return ::base::fallo(VistaError(rutas.error()));
  std::vector<std::string> quedan;
  for (std::string& ruta : *rutas) {
    auto texto = ::base::leer_archivo(dir / ruta);
    // A file that cannot be read, for instance because it was deleted, does not count as
    // unresolved; nor does one that is not UTF-8.
    if (!texto) continue;
    const std::string_view t = ::base::como_texto(*texto);
    if (::base::utf8_valido(t) && dorsk_store::merge_arbol::tiene_marcas_de_conflicto(t)) quedan.push_back(std::move(ruta));
  }
  return quedan;
}

// `versionar_sobre`, with the folder's tree already hashed (`hecho`) or hashed here.
Res<Versionado> versionar(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                          const std::filesystem::path& dir, std::string_view mensaje,
                          const std::optional<std::string>& rama_pedida, const std::optional<Id>& padre,
                          const std::optional<Id>& hecho);

}  // namespace

// Works on an absent or empty directory. The key is saved before the repository is opened, and
// from then on the directory is no longer empty, so another call on it gives `repo_ya_existe`.
Res<dorsk_core::identity::ClavePublica> iniciar(const std::filesystem::path& dir, std::string_view passphrase) {
  std::error_code ec;
  if (std::filesystem::symlink_status(dir, ec).type() == std::filesystem::file_type::not_found || ec) {
    // Only the history directory itself is private: the key file and the whole history live there.
    std::filesystem::create_directories(dir.parent_path().empty() ? "." : dir.parent_path(), ec);
    if (ec) return ::base::fallo(VistaError::io(ec));
    // EEXIST is accepted because the directory may have appeared since the check; the emptiness
    // test below then judges what is there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ::base::fallo(error_io(errno));
  }
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return ::base::fallo(VistaError::io(ec));
  if (it != std::filesystem::directory_iterator()) return ::base::fallo(VistaError::repo_ya_existe(dir));
  // Covers a directory that already existed with wider permissions. It comes after the emptiness
  // test, so a refused directory keeps its own mode.
  if (::chmod(dir.c_str(), 0700) != 0) return ::base::fallo(error_io(errno));

  const auto par = dorsk_core::identity::Keypair::generate();
  if (auto g = dorsk_store::keypair_file::save(par, dir / "keypair", passphrase); !g)
    return ::base::fallo(VistaError(g.error()));
  auto repo = PersistentRepo::open(dir / "repo");
  if (!repo) return ::base::fallo(VistaError(repo.error()));
  // The replica number is the first eight bytes of the public key, lowest byte first: a key
  // starting 01 02 followed by six zero bytes gives 0x0201, that is 513.
  std::uint64_t replica = 0;
  for (int i = 7; i >= 0; --i) replica = (replica << 8) | par.clave_publica()[static_cast<std::size_t>(i)];
  if (auto r = repo->refs.asegurar_replica(replica); !r) return ::base::fallo(VistaError(r.error()));
  base::registrar_op_con(*repo, "init", std::nullopt);
  if (auto f = repo->flush(); !f) return ::base::fallo(VistaError(f.error()));
  return par.clave_publica();
}

namespace {

Res<Versionado> versionar(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                          const std::filesystem::path& dir, std::string_view mensaje,
                          const std::optional<std::string>& rama_pedida, const std::optional<Id>& padre,
                          const std::optional<Id>& hecho) {
  // A requested parent has to exist in this repository, and this is checked before anything is
  // written.
  if (padre) {
    auto p = repo.commits.get(*padre);
    if (!p) return ::base::fallo(VistaError(p.error()));
    if (!*p) return ::base::fallo(VistaError::no_existe("el padre pedido " + base::hex32(*padre) + " no es un commit de este repo"));
  }
  std::string rama;
  if (rama_pedida) {
    rama = *rama_pedida;
  } else {
    auto c = repo.refs.cabeza_o_defecto();
    if (!c) return ::base::fallo(VistaError(c.error()));
    rama = std::move(*c);
  }
  auto tip = repo.refs.rama(rama);
  if (!tip) return ::base::fallo(VistaError(tip.error()));
  // The parent is the requested one, else the branch's tip, else the current branch's tip. So a
  // first commit on a new branch "x" while "main" is at A gets A as its parent, and "main" stays
  // at A. If none exists, the commit is a root without parents.
  std::optional<Id> base_commit = padre ? padre : *tip;
  if (!base_commit) {
    if (auto actual = repo.refs.cabeza_o_defecto(); actual) {
      if (auto t = repo.refs.rama(*actual); t && *t) base_commit = **t;
    }
  }
  std::vector<Id> padres;
  // The parent's tree is the snapshot's base, so files tracked there stay in even when an ignore
  // rule matches them.
  std::optional<Id> arbol_base;
  if (base_commit) {
    padres.push_back(*base_commit);
    auto c = repo.commits.get(*base_commit);
    if (!c) return ::base::fallo(VistaError(c.error()));
    if (*c) arbol_base = (*c)->commit.arbol;
  }
  Id arbol{};
  if (hecho) {
    arbol = *hecho;
  } else {
    auto snap = base::snapshot_work_sobre(repo, dir, arbol_base);
    if (!snap) return ::base::fallo(snap.error());
    arbol = snap->first;
  }
  // The markers are searched in the folder's files, not in the hashed tree, so `dir` matters even
  // when `hecho` is given. Refusing here comes before the commit is stored or any reference moves.
  if (!padres.empty()) {
    auto c = repo.commits.get(padres.front());
    if (!c) return ::base::fallo(VistaError(c.error()));
    if (*c) {
      auto quedan = sin_resolver(repo, dir, (*c)->commit.arbol);
      if (!quedan) return ::base::fallo(quedan.error());
      if (!quedan->empty()) return ::base::fallo(VistaError::conflictos_sin_resolver(std::move(*quedan)));
    }
  }
  // Counted now because `padres` is moved into the commit on the next line.
  const std::uint64_t n_padres = padres.size();
  auto commit = dorsk_commit::commit::Commit::nuevo(par.clave_publica(), std::move(padres), arbol, std::string(mensaje),
                                                    base::unix_now_secs());
  // The id is what gets signed, and it is taken before the commit is moved into the signed record.
  const Id id = commit.id();
  const dorsk_commit::commit::CommitFirmado firmado{std::move(commit), par.sign(id)};
  auto puesto = repo.commits.put(firmado);
  if (!puesto) return ::base::fallo(VistaError(puesto.error()));
  // The branch moves only after the commit has been stored, so it does not point at one whose
  // storing failed.
  if (auto r = repo.refs.fijar_rama(rama, *puesto); !r) return ::base::fallo(VistaError(r.error()));
  // Committing to an explicitly requested branch leaves the head where it was.
  if (!rama_pedida) {
    if (auto r = repo.refs.fijar_cabeza(rama); !r) return ::base::fallo(VistaError(r.error()));
  }
  // The operation carries the new tree as its working copy. The flush comes last, after the
  // commit, references and operation have been issued; if it fails, the caller gets an error.
  base::registrar_op_con(repo, "commit en " + rama + ": " + std::string(base::primera_linea(mensaje)), arbol);
  if (auto f = repo.flush(); !f) return ::base::fallo(VistaError(f.error()));
  return Versionado{std::move(rama), *puesto, arbol, par.clave_publica(), n_padres};
}

}  // namespace

Res<Versionado> versionar_sobre(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                                const std::filesystem::path& dir, std::string_view mensaje,
                                const std::optional<std::string>& rama_pedida, const std::optional<Id>& padre) {
  return versionar(repo, par, dir, mensaje, rama_pedida, padre, std::nullopt);
}

Res<Versionado> versionar_con(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                              const std::filesystem::path& dir, std::string_view mensaje) {
  return versionar(repo, par, dir, mensaje, std::nullopt, std::nullopt, std::nullopt);
}

// Skips hashing the folder, so the caller must pass the tree that corresponds to `dir`, whose
// files are still searched for conflict markers.
Res<Versionado> versionar_arbol(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                                const std::filesystem::path& dir, const Id& arbol, std::string_view mensaje) {
  return versionar(repo, par, dir, mensaje, std::nullopt, std::nullopt, arbol);
}

}  // namespace dorsk_vista::commit
