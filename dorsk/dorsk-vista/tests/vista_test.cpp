/*
 * Checks a repository from the outside: creating it, committing a site folder onto branches,
 * resolving commit prefixes and listing proposals, with real directories and files underneath. The
 * fixture gives its tests a fresh repository and a one-file site in a temporary folder. Tests
 * change the site on disk, commit it, then open the repository and compare branch tips, trees,
 * error texts and the operation log. Results pass through one helper that records a failure and
 * unwraps the value.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/keypair_file.hpp"
#include "dorsk_vista/base.hpp"
#include "dorsk_vista/commit.hpp"
#include "dorsk_vista/forge.hpp"
#include "format/grafo.hpp"

namespace dorsk_vista {
namespace {

using base::Id;
using base::PersistentRepo;
using dorsk_core::identity::Keypair;

// These overloads stand before ok because a template finds them by ordinary lookup at its
// definition; argument-dependent lookup would search dorsk_store, not this namespace, for that
// library's errors.
std::string texto(const VistaError& e) { return error::mensaje(e); }
std::string texto(const dorsk_store::StoreError& e) { return dorsk_store::error::mensaje(e); }
std::string texto(const dorsk_store::keypair_file::KeypairFileError& e) { return dorsk_store::keypair_file::mensaje(e); }

// Takes the result by value so that its content can be moved out. EXPECT is used because ASSERT
// macros only work in functions returning void, and the constexpr branch keeps valor() out of
// results that carry none.
template <class R>
auto ok(R r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : texto(r.error()));
  if constexpr (!std::is_void_v<typename R::Valor>) return std::move(r).valor();
}

// The description of every logged operation, oldest first.
std::vector<std::string> registro(const PersistentRepo& repo) {
  // Follows anterior from the newest operation back and inserts at the front, which turns the
  // order round. A missing or undecodable record ends the walk, so the comparison in the test then
  // fails on a shorter list.
  std::vector<std::string> d;
  auto cabeza = repo.oplog.cabeza();
  std::optional<Id> op = cabeza.ok() ? *cabeza : std::nullopt;
  while (op) {
    auto bytes = repo.oplog.arbol().get(*op);
    if (!bytes.ok() || !*bytes) break;
    auto o = dorsk_store::op_log_store::Operacion::deserializar(**bytes);
    if (!o) break;
    d.insert(d.begin(), o->descripcion);
    op = o->anterior;
  }
  return d;
}

// The members initialise in declaration order: tmp has to come before h and sitio, whose paths are
// built from it. The directory h is created by iniciar in SetUp, not by the fixture itself.
class Historia : public ::testing::Test {
 protected:
  ::base::prueba::CarpetaTemporal tmp;
  std::filesystem::path h = tmp / "h";
  std::filesystem::path sitio = tmp / "sitio";
  // Signs the test commits; it is generated here and is not the key that iniciar stores in the
  // repository.
  Keypair par = Keypair::generate();

  void SetUp() override {
    ok(commit::iniciar(h, "secreto"));
    tmp.escribir("sitio/index.md", "hola");
  }
  // Opens the repository anew on each call, so a commit builds on what the previous one left on
  // disk.
  commit::Versionado versionar(std::string_view mensaje = "cambio") {
    auto repo = ok(base::abrir(h));
    return ok(commit::versionar_con(repo, par, sitio, mensaje));
  }
  // Maps the entry names of one tree to their ids, without descending. An id that yields no
  // readable tree gives an empty map.
  std::map<std::string, Id> arbol(const PersistentRepo& repo, const Id& id) {
    std::map<std::string, Id> m;
    auto a = dorsk_object::leer_arbol(repo.objetos.fuente(), id);
    if (a && *a)
      for (const auto& e : a->valor().entradas) m[e.nombre] = e.id;
    return m;
  }
};

TEST_F(Historia, IniciarMakesAPrivateDirectoryWithKeyRepoAndLog) {
  struct stat st {};
  ASSERT_EQ(::stat(h.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // directory or read the key.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((h / "keypair").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 85);
  const auto clave = ok(dorsk_store::keypair_file::load(h / "keypair", "secreto")).clave_publica();
  auto repo = ok(base::abrir(h));
  std::uint64_t esperado = 0;
  // The replica number is the first eight key bytes read little-endian. Going from byte 7 down to
  // 0 leaves byte 0 in the lowest bits: a key starting 01 02, then six zero bytes, gives 0x0201,
  // or 513.
  for (int i = 7; i >= 0; --i) esperado = esperado << 8 | clave[static_cast<std::size_t>(i)];
  EXPECT_EQ(ok(repo.refs.replica()), esperado);
  EXPECT_EQ(registro(repo), std::vector<std::string>{"init"});

  // Only an empty directory is taken.
  auto otra = commit::iniciar(h, "x");
  ASSERT_FALSE(otra.ok());
  EXPECT_EQ(error::mensaje(otra.error()), "el directorio del repo ya existe: " + h.string());
  tmp.escribir("oculto/.x", "");
  // A single hidden file is enough for the directory to count as taken.
  EXPECT_EQ(commit::iniciar(tmp / "oculto", "x").error().tipo(), VistaError::Tipo::RepoYaExiste);
  std::filesystem::create_directory(tmp / "vacio");
  EXPECT_TRUE(commit::iniciar(tmp / "vacio", "x").ok());
}

TEST_F(Historia, CommitsChainOnTheCurrentBranchSignedAndLogged) {
  {
    // The scope ends this repository object before versionar opens the same directory.
    auto repo = ok(base::abrir(h));
    auto sin = base::tip_actual(repo);
    // A new repository already has a current branch by name, but that branch has no commit to
    // point at.
    ASSERT_FALSE(sin.ok());
    EXPECT_EQ(error::mensaje(sin.error()),
              "la rama actual «principal» no tiene commits todavía — haz `dorsk commit` primero");
  }
  const auto v1 = versionar("Primera\n\nEl detalle.");
  EXPECT_EQ(v1.rama, "principal");
  EXPECT_EQ(v1.padres, 0u);
  EXPECT_EQ(v1.autor, par.clave_publica());
  const auto v2 = versionar("otra");  // nothing changed: a new commit, the same tree
  EXPECT_EQ(v2.padres, 1u);
  EXPECT_EQ(v2.arbol, v1.arbol);

  auto repo = ok(base::abrir(h));
  EXPECT_EQ(ok(repo.refs.cabeza()), std::optional<std::string>("principal"));
  EXPECT_EQ(ok(base::tip_actual(repo)), (std::pair<std::string, Id>{"principal", v2.id}));
  EXPECT_EQ(base::arbol_de_la_cabeza(repo), v1.arbol);
  const auto c2 = ok(repo.commits.get(v2.id));
  ASSERT_TRUE(c2);
  EXPECT_TRUE(c2->verificar());
  EXPECT_EQ(c2->commit.padres, std::vector<Id>{v1.id});
  EXPECT_EQ(ok(repo.commits.get(v1.id))->commit.mensaje, "Primera\n\nEl detalle.");
  // The log keeps the first line of the message only, while the commit above holds the full text
  // with its detail.
  EXPECT_EQ(registro(repo), (std::vector<std::string>{"init", "commit en principal: Primera", "commit en principal: otra"}));
}

TEST_F(Historia, NamedBranchesAndRequestedParents) {
  const auto v1 = versionar();
  tmp.escribir("sitio/index.md", "dos");
  auto repo = ok(base::abrir(h));
  // The branch borrador does not exist yet, so its first commit takes the tip of the current
  // branch as parent. The lines below check that the current branch stays principal and its tip
  // stays v1.
  const auto b = ok(commit::versionar_sobre(repo, par, sitio, "borrador", std::string("borrador"), std::nullopt));
  EXPECT_EQ(b.padres, 1u);
  EXPECT_EQ(ok(repo.commits.get(b.id))->commit.padres, std::vector<Id>{v1.id});
  EXPECT_EQ(ok(repo.refs.cabeza_o_defecto()), "principal");
  EXPECT_EQ(ok(repo.refs.rama("principal")), v1.id);

  Id ajeno{};
  // An id filled with one byte names no commit here, so asking for it as parent must fail before
  // anything is committed on it.
  ajeno.fill(0xab);
  auto r = commit::versionar_sobre(repo, par, sitio, "x", std::nullopt, ajeno);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error::mensaje(r.error()), "io: el padre pedido " + base::hex32(ajeno) +
                                           " no es un commit de este repo");
  EXPECT_EQ(r.error().codigo(), std::errc::no_such_file_or_directory);
  // With a parent given and no branch, the requested commit b becomes the only parent, not v1, the
  // tip of principal.
  const auto sobre = ok(commit::versionar_sobre(repo, par, sitio, "y", std::nullopt, b.id));
  EXPECT_EQ(ok(repo.commits.get(sobre.id))->commit.padres, std::vector<Id>{b.id});
}

TEST_F(Historia, ConflictBlocksLeftInFilesRefuseTheCommit) {
  // A parent whose tree holds two conflict entries, as a merge would leave it.
  {
    auto repo = ok(base::abrir(h));
    // Objects go in from the leaves up, because a tree entry needs the id of what it names. The
    // conflicted entries point at a plain blob instead of an encoded ValorConflictuado; the
    // refusal comes out all the same.
    const Id blob = ok(repo.objetos.insertar_archivo(::base::vista("x")));
    const Id sub = ok(repo.objetos.put(*format::grafo::objeto_arbol({{"b.txt", format::grafo::TipoEntrada::Conflictuado, blob}})));
    const Id raiz = ok(repo.objetos.put(*format::grafo::objeto_arbol(
        {{"a.md", format::grafo::TipoEntrada::Conflictuado, blob}, {"d", format::grafo::TipoEntrada::Subarbol, sub},
         {"gone.md", format::grafo::TipoEntrada::Conflictuado, blob}})));
    auto c = dorsk_commit::commit::Commit::nuevo(par.clave_publica(), {}, raiz, "merge", 1);
    const Id id = ok(repo.commits.put({c, par.sign(c.id())}));
    // Makes the merge commit the tip of principal, so the next commit compares the folder with its
    // tree.
    ok(repo.refs.fijar_rama("principal", id));
  }
  tmp.escribir("sitio/a.md", "<<<<<<< izquierda\nuno\n=======\ndos\n>>>>>>> derecha\n");
  // A lone separator line, here with CRLF endings, is enough to count as unresolved. The third
  // conflicted path, gone.md, has no file in the folder and is not counted, hence 2 in the
  // message.
  tmp.escribir("sitio/d/b.txt", "ok\r\n=======\r\n");
  auto repo = ok(base::abrir(h));
  auto r = commit::versionar_con(repo, par, sitio, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error::mensaje(r.error()),
            "quedan conflictos sin resolver en 2: a.md, d/b.txt — borrá el bloque que no va y volvé a intentar");
  // Two ways of resolving: a.md loses its markers and d/b.txt is deleted.
  tmp.escribir("sitio/a.md", "uno\n");
  std::filesystem::remove(sitio / "d/b.txt");
  EXPECT_TRUE(commit::versionar_con(repo, par, sitio, "resuelto").ok());
}

TEST_F(Historia, IgnoredFilesStayOutUnlessAlreadyTracked) {
  tmp.escribir("sitio/keep.log", "1");
  tmp.escribir("sitio/.git/config", "x");
  tmp.escribir("sitio/sub/.dorsk", "x");
  tmp.escribir("sitio/sub/.git", "x");
  // Differs from .git by one letter: the exclusion must match the whole name, not a prefix.
  tmp.escribir("sitio/sub/.gitx", "x");
  const auto v1 = versionar();
  // Lists a tree's names, opening only the folder sub and one level deep. The map iterates in name
  // order, so the expected lists are sorted too.
  auto nombres = [&](const Id& arbol_id) {
    auto repo = ok(base::abrir(h));
    std::vector<std::string> n;
    for (const auto& [k, id] : arbol(repo, arbol_id)) {
      if (k == "sub") {
        for (const auto& [k2, _] : arbol(repo, id)) n.push_back("sub/" + k2);
      } else {
        n.push_back(k);
      }
    }
    return n;
  };
  // The names .git and .dorsk are left out both at the top and inside sub, whether they are
  // folders or files. No ignore file exists yet, so keep.log gets tracked.
  EXPECT_EQ(nombres(v1.arbol), (std::vector<std::string>{"index.md", "keep.log", "sub/.gitx"}));

  tmp.escribir("sitio/.gitignore", "*.log\n");
  tmp.escribir("sitio/keep.log", "2");
  tmp.escribir("sitio/new.log", "x");
  const auto v2 = versionar();
  // The pattern covers both logs, but keep.log is in the parent tree and stays; new.log is not and
  // is left out.
  EXPECT_EQ(nombres(v2.arbol), (std::vector<std::string>{".gitignore", "index.md", "keep.log", "sub/.gitx"}));
  {
    auto repo = ok(base::abrir(h));
    // The tracked file is not merely carried over: its new content gives a new id.
    EXPECT_NE(arbol(repo, v2.arbol)["keep.log"], arbol(repo, v1.arbol)["keep.log"]);
  }
  std::filesystem::remove(sitio / "keep.log");
  // Committing the deletion takes keep.log out of the tree, so the file written next is ignored
  // like a new one.
  versionar();
  tmp.escribir("sitio/keep.log", "3");
  EXPECT_EQ(nombres(versionar().arbol), (std::vector<std::string>{".gitignore", "index.md", "sub/.gitx"}));
}

TEST_F(Historia, ResolvingPrefixes) {
  const auto v1 = versionar();
  tmp.escribir("sitio/index.md", "2");
  const auto v2 = versionar();
  auto repo = ok(base::abrir(h));
  EXPECT_EQ(ok(base::resolver_commit(repo, std::nullopt)), v2.id);
  EXPECT_EQ(ok(base::resolver_commit(repo, std::string_view(""))), v1.id);  // every id has it: the first in order
  std::string mayusculas = base::hex32(v2.id).substr(0, 10);
  // Ids are printed in lowercase; a prefix typed in capitals must still match.
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(ok(base::resolver_commit(repo, std::string_view(mayusculas))), v2.id);
  // Pairs what the user types with what the message quotes back, which is lowercased even outside
  // ASCII. The 65 zeros are one digit longer than an id and cannot match.
  struct Caso {
    std::string ref, mensaje;
  };
  for (const Caso& c : std::vector<Caso>{{std::string(65, '0'), std::string(65, '0')},
                                         {"xyz", "xyz"},
                                         {"AB CD", "ab cd"},
                                         {"ÁÉ", "áé"}}) {
    auto r = base::resolver_commit(repo, std::string_view(c.ref));
    ASSERT_FALSE(r.ok()) << c.ref;
    EXPECT_EQ(error::mensaje(r.error()), "io: ningún commit empieza con «" + c.mensaje + "»");
  }
}

TEST(Ayudas, PrimeraLineaYHex32) {
  EXPECT_EQ(base::primera_linea("  palabra\r\nmás"), "palabra");
  // A text that opens with a line break has an empty first line; the second is not used in its
  // place.
  EXPECT_EQ(base::primera_linea("\nmás"), "");
  EXPECT_EQ(base::primera_linea(""), "");
  // Trimming covers Unicode spaces, here a no-break space and an em space.
  EXPECT_EQ(base::primera_linea("\u00a0sola\u2003"), "sola");
  EXPECT_EQ(base::hex32(Id{}), std::string(64, '0'));
  Id id{};
  id[0] = 0xab;
  id[31] = 0x0f;
  // Byte 0 gives the first two digits and byte 31 the last two, with the leading zero of 0f kept:
  // 2 + 60 + 2 = 64.
  EXPECT_EQ(base::hex32(id), "ab" + std::string(60, '0') + "0f");
}

TEST_F(Historia, ProposalsOpenFirstByTitleBytesWithTheirAuthorsNames) {
  using namespace dorsk_review::propuesta;
  const Keypair otro = Keypair::generate();
  Id commit_id{};
  commit_id.fill(3);
  std::vector<std::pair<PropuestaFirmada, EstadoPropuesta>> todas;
  // Seals a proposal with the key k and remembers it beside its state; nothing is stored yet. The
  // argument t sets apart the two proposals titled a, whose other content is equal.
  auto agregar = [&](const Keypair& k, std::string titulo, EstadoPropuesta estado, std::uint64_t t = 1) {
    auto p = PropuestaFirmada::sellar(ContenidoPropuesta{1, k.clave_publica(), commit_id, "rama-" + titulo, titulo, t},
                                      [&](::base::VistaBytes b) { return k.sign(b); });
    todas.emplace_back(std::move(p), estado);
  };
  agregar(par, "b", Pendiente{});
  agregar(otro, "B", Pendiente{});
  agregar(par, "[x", Pendiente{});
  agregar(par, "a", Pendiente{}, 1);
  agregar(par, "a", Pendiente{}, 2);
  agregar(par, "0 cerrada", Cerrada{});
  agregar(par, "1 aceptada", Aprobada{commit_id});
  agregar(par, "falsa", Pendiente{});
  todas.back().first.firma[0] ^= 1;  // no longer verifies
  {
    auto repo = ok(base::abrir(h));
    // Puts the records straight into the tree under their ids, proposal first and state after it
    // in the same buffer. The altered proposal is stored as well, so leaving it out is up to the
    // listing.
    for (const auto& [p, e] : todas) {
      ::base::binario::Escritor w;
      p.escribir(w);
      escribir(w, e);
      ASSERT_TRUE(repo.propuestas.arbol().insert(p.id(), std::move(w).datos()).ok());
    }
    auto nombres = ok(repo.petnames.load());
    ASSERT_TRUE(nombres.nombrar(par.clave_publica(), "yo").ok());
    ok(repo.petnames.save(nombres));
  }
  const auto filas = ok(forge::propuestas(h, false));
  std::vector<std::string> titulos;
  for (const auto& f : filas) titulos.push_back(f.titulo);
  // Titles sort by byte: B is 0x42, [ is 0x5B and a is 0x61, where ignoring case would put B next
  // to b. The proposal falsa appears neither here nor in the full list below, because its
  // signature fails.
  EXPECT_EQ(titulos, (std::vector<std::string>{"B", "[x", "a", "a", "b"}));
  // Equal titles are ordered by id.
  EXPECT_LT(filas[2].id, filas[3].id);
  // Only par was given a name, so the row signed by otro has none.
  EXPECT_EQ(filas[0].autor_nombre, std::nullopt);
  EXPECT_EQ(filas[1].autor_nombre, std::optional<std::string>("yo"));
  EXPECT_EQ(filas[1].rama, "rama-[x");
  EXPECT_EQ(filas[1].commit, commit_id);

  titulos.clear();
  for (const auto& f : ok(forge::propuestas(h, true))) titulos.push_back(f.titulo);
  // State ranks above title: 1 aceptada precedes 0 cerrada although 0 is the lower byte.
  EXPECT_EQ(titulos, (std::vector<std::string>{"B", "[x", "a", "a", "b", "1 aceptada", "0 cerrada"}));
  // This path was never created; the listing answers with no rows instead of an error.
  EXPECT_TRUE(ok(forge::propuestas(tmp / "vacia", true)).empty());
}

}  // namespace
}  // namespace dorsk_vista
