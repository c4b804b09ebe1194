// Hostile repository content: random and mutated values in every table a store decodes, and
// repository files of random bytes, give error values or absences, never a crash or another
// record (run it under ASan/UBSan).
#include <gtest/gtest.h>

#include <random>

#include "dorsk_object/objeto.hpp"
#include "repo_ayuda.hpp"

namespace dorsk_store {
namespace {

using prueba_repo::abrir;
using prueba_repo::id_de;

// Keeps the low eight bits of each draw. With a fixed seed the whole run is repeatable, as long as
// the order of the draws does not change.
base::Bytes azar(std::mt19937& g, std::size_t n) {
  base::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(g());
  return b;
}

// A good value with a few bytes changed, cut or grown.
base::Bytes mutado(std::mt19937& g, base::Bytes b) {
  // Picks one of three kinds of damage. An empty input has no byte to change, so the first case
  // returns it as it came.
  switch (g() % 3) {
    case 0:
      // The mask runs from 1 to 255 and is never zero, so the chosen byte always changes.
      if (!b.empty()) b[g() % b.size()] ^= static_cast<std::uint8_t>(1 + g() % 255);
      break;
    // The new size may be anything from zero to the full length, so now and then the value stays
    // whole.
    case 1: b.resize(g() % (b.size() + 1)); break;
    default: {
      auto mas = azar(g, 1 + g() % 8);
      b.insert(b.end(), mas.begin(), mas.end());
    }
  }
  return b;
}

// Every reader over whatever the tables hold; only crashes fail.
void leer_todo(const repo::PersistentRepo& r, const std::vector<format::cable::Id>& ids) {
  // The results are thrown away on purpose: an error and an absence are both acceptable here. A
  // new reader of stored bytes should be added to this list to be covered.
  for (const auto& id : ids) {
    (void)r.objetos.get(id);
    (void)dorsk_object::leer_archivo(r.objetos.fuente(), id);
    (void)dorsk_object::leer_arbol(r.objetos.fuente(), id);
    (void)r.commits.get(id);
    (void)r.commits.padres_de(id);
    (void)r.issues.get(id);
    (void)r.propuestas.get(id);
    (void)r.comentarios.por_id(id);
  }
  (void)r.commits.cargar_grafo();
  (void)r.refs.head_reg();
  (void)r.refs.listar_ramas();
  (void)r.refs.lamport_next();
  (void)r.oplog.cabeza();
  (void)op_log_store::vista_actual(r.refs);
  (void)r.petnames.load();
  (void)r.issues.all();
  (void)r.propuestas.all();
  (void)commit_store::cubre(*r.commits.hijos());
}

TEST(RepoHostil, RandomAndMutatedTableValues) {
  std::mt19937 g(11);
  base::prueba::CarpetaTemporal t;
  auto r = abrir(t / "r");
  // Good records to mutate.
  const auto commit = prueba_repo::commit({}, "t");
  const format::cable::Id cid = *r.commits.put(commit);
  const format::tipos::Objeto objeto{{1, 2, 3}, {id_de("x")}};
  const format::cable::Id oid = *r.objetos.put(objeto);
  ASSERT_TRUE(r.refs.fijar_rama("principal", cid).ok());
  ASSERT_TRUE(r.refs.fijar_cabeza("principal").ok());
  petname_store::Petnames p;
  ASSERT_TRUE(p.nombrar(prueba_repo::clave_fija().clave_publica(), "yo").ok());
  ASSERT_TRUE(r.petnames.save(p).ok());
  // Taken before the loop overwrites the tables. The position matters: buenos[4] must remain the
  // petnames, as the loop uses it by index.
  const base::Bytes buenos[] = {commit.serializar(), objeto.serializar(), **r.refs.arbol().get(base::vista("ramas")),
                                **r.refs.arbol().get(base::vista("head")), p.serializar()};
  // The third id belongs to no record, so the readers also meet an absence.
  const std::vector<format::cable::Id> ids{cid, oid, id_de("otro")};

  for (int ronda = 0; ronda < 300; ++ronda) {
    // One value in four is pure noise of 0 to 79 bytes, and the others are damaged copies. Each
    // call draws again, so the tables of one round get different bytes.
    auto valor = [&](const base::Bytes& bueno) { return g() % 4 == 0 ? azar(g, g() % 80) : mutado(g, bueno); };
    // Chosen without regard to the table, so a commit's bytes may well land under "head" or in the
    // issues.
    const auto& bueno = buenos[g() % std::size(buenos)];
    const format::cable::Id id = ids[g() % ids.size()];
    // The id comes from the round number and not from the value, so the content does not match the
    // id it is stored under. The records under `cid` and `oid` are not overwritten.
    ASSERT_TRUE(r.objetos.tabla().insertar(id_de(std::to_string(ronda)), valor(bueno)).ok());
    ASSERT_TRUE(r.commits.tabla().insertar(id_de("c" + std::to_string(ronda)), valor(bueno)).ok());
    for (std::string_view k : {"ramas", "head", "lamport", "replica"}) {
      ASSERT_TRUE(r.refs.arbol().insert(base::vista(k), valor(bueno)).ok());
    }
    ASSERT_TRUE(r.oplog.arbol().insert(base::vista("cabeza_op"), valor(bueno)).ok());
    ASSERT_TRUE(r.petnames.arbol().insert(base::vista("petnames"), valor(buenos[4])).ok());
    // Stored under one of the ids that `leer_todo` asks for, so the damaged value is really
    // decoded.
    ASSERT_TRUE(r.base.open_tree("issues")->insert(id, valor(bueno)).ok());
    ASSERT_TRUE(r.propuestas.arbol().insert(id, valor(bueno)).ok());
    // The key of a comment here is 32 zero bytes followed by the id.
    base::Bytes k(32, 0);
    k.insert(k.end(), id.begin(), id.end());
    ASSERT_TRUE(r.comentarios.comentarios().insert(k, valor(bueno)).ok());
    ASSERT_TRUE(r.commits.hijos()->insert(base::vista("cubre"), valor(bueno)).ok());
    leer_todo(r, ids);
    // Whatever the tables hold, a read under an id gives that record or nothing.
    if (auto o = r.objetos.get(oid); o.ok() && *o) {
      // Errors and absences were let through by the condition, so what fails here is a different
      // record given under this id.
      EXPECT_EQ(**o, objeto);
    }
    if (auto c = r.commits.get(cid); c.ok() && *c) {
      EXPECT_EQ(**c, commit);
    }
  }
}

TEST(RepoHostil, RepositoryFilesOfRandomBytes) {
  std::mt19937 g(5);
  for (int ronda = 0; ronda < 8; ++ronda) {
    base::prueba::CarpetaTemporal t;
    // Even rounds use the table layout and odd rounds run with the variable unset, so each gets
    // four tries.
    const bool tablas = ronda % 2 == 0;
    prueba_repo::Entorno e("DORSK_STORE_BACKEND", tablas ? std::optional<std::string>("packs") : std::nullopt);
    { (void)abrir(t / "r"); }
    // Replace one of the repository's files with random bytes.
    std::vector<std::filesystem::path> archivos;
    // The repository was opened and closed once just above, so that its files exist and none is in
    // use.
    for (const auto& a : std::filesystem::recursive_directory_iterator(t / "r")) {
      if (a.is_regular_file()) archivos.push_back(a.path());
    }
    ASSERT_FALSE(archivos.empty());
    const auto& victima = archivos[g() % archivos.size()];
    // About a third of the victims become empty files; the others get 1 to 9000 bytes, which may
    // be shorter or longer than before.
    const auto b = azar(g, g() % 3 == 0 ? 0 : 1 + g() % 9000);
    base::prueba::escribir(victima, base::como_texto(b));
    // Opened directly because `abrir` aborts the process on an error, and a refusal is a valid
    // outcome here.
    auto r = repo::PersistentRepo::open(t / "r");
    if (r) leer_todo(*r, {id_de("a")});
  }
}

}  // namespace
}  // namespace dorsk_store
