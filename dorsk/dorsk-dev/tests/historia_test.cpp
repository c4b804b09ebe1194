// The history commands end to end, in both repository layouts: the road of a site's changes,
// signatures checked by openssl, the files of each layout, SIGKILL at random points of a
// commit, and two processes committing at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/repo.hpp"

namespace {

using base::prueba::ejecutar;
using Id = format::cable::Id;

// TEST_BIN_DIR comes from the build; the program has to be built into that folder before these
// tests run.
const std::string kPrograma = std::string(TEST_BIN_DIR) + "/dorsk-dev";

std::vector<std::string> palabras(const std::string& linea) {
  std::istringstream in(linea);
  std::vector<std::string> v;
  for (std::string p; in >> p;) v.push_back(p);
  return v;
}

// Hex that does not decode to exactly 32 bytes gives the zero id instead of an error. The size
// check also keeps the copy inside the array.
Id id_de(const std::string& hex) {
  Id id{};
  auto b = base::desde_hex(hex);
  if (b && b->size() == 32) std::copy(b->begin(), b->end(), id.begin());
  return id;
}

// Sets DORSK_STORE_BACKEND for this process and the programs it runs, as the parameter says.
class Historia : public ::testing::TestWithParam<const char*> {
 protected:
  // Declared first because members are initialised in order and the three below use it.
  base::prueba::CarpetaTemporal dir;
  std::string h = (dir / "h").string();
  std::string sitio = (dir / "sitio").string();
  std::string pass = dir.escribir("pass", "secreto\n").string();

  // An empty parameter removes the variable instead of leaving it alone, so a value inherited from
  // the caller's environment cannot choose the layout.
  void SetUp() override {
    if (*GetParam() != '\0') {
      ::setenv("DORSK_STORE_BACKEND", GetParam(), 1);
    } else {
      ::unsetenv("DORSK_STORE_BACKEND");
    }
  }
  // The environment belongs to the whole process, so it is put back for whatever test runs next.
  void TearDown() override { ::unsetenv("DORSK_STORE_BACKEND"); }

  // Standard error goes to `err`, which each run overwrites: read it before the next call. A wrong
  // exit code is reported with that text, but the test goes on with the output it got.
  std::string correr(const std::string& args, int esperado = 0) {
    auto e = ejecutar(kPrograma + " " + args + " 2>" + (dir / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << base::prueba::leer_todo(dir / "err");
    return e.salida;
  }
  // The message is put between single quotes for the shell, so it cannot itself contain one.
  std::string commit(const std::string& mensaje, const std::string& extra = "") {
    return correr("commit " + h + " " + sitio + " -m '" + mensaje + "' --pass-file " + pass + " " + extra);
  }
  bool packs() const { return *GetParam() != '\0'; }
};

// Three commits build one history, and the later checks read it back through diff, resolver,
// mostrar, openssl and the files on disk. A commit prints five words: branch, commit id, tree id,
// author and number of parents.
TEST_P(Historia, TheRoadOfASite) {
  const std::string clave = correr("init " + h + " --pass-file " + pass);
  // 64 hex digits of the public key and a line feed. The line feed is kept, which is why c1[3] is
  // compared with one added.
  ASSERT_EQ(clave.size(), 65u);
  correr("init " + h + " --pass-file " + pass, 1);
  EXPECT_EQ(base::prueba::leer_todo(dir / "err"), "dorsk-dev: el directorio del repo ya existe: " + h + "\n");

  dir.escribir("sitio/index.md", "hola");
  dir.escribir("sitio/cambia.md", "uno");
  dir.escribir("sitio/borra.md", "x");
  dir.escribir("sitio/tracked.log", "registro");
  // Neither this file nor the one under .dorsk may be recorded; the full listing from `-` below
  // would show them.
  dir.escribir("sitio/.git/HEAD", "ref");
  dir.escribir("sitio/sub/.dorsk/x", "y");
  const auto c1 = palabras(commit("primero"));
  ASSERT_EQ(c1.size(), 5u);
  EXPECT_EQ(c1[0], "principal");
  EXPECT_EQ(c1[3] + "\n", clave);
  EXPECT_EQ(c1[4], "0");

  // Written after tracked.log was recorded. A file already in the history stays there although it
  // matches *.log, while otro.log and basura.tmp, new in the third commit, are left out.
  dir.escribir("sitio/.gitignore", "*.log\n*.tmp\n");
  const auto c2 = palabras(commit("ignorar"));
  dir.escribir("sitio/cambia.md", "dos");
  dir.escribir("sitio/nuevo.md", "n");
  std::filesystem::remove(dir / "sitio/borra.md");
  dir.escribir("sitio/basura.tmp", "t");
  dir.escribir("sitio/otro.log", "o");
  const auto c3 = palabras(commit("tercero", "--rama principal"));
  ASSERT_EQ(c3.size(), 5u);
  EXPECT_EQ(c3[4], "1");

  EXPECT_EQ(correr("diff " + h + " " + c2[1] + " " + c3[1]),
            "Borrado borra.md\nModificado cambia.md\nAgregado nuevo.md\n");
  // `-` stands for the empty side, so every file of the commit is listed as added. The commit is
  // given by 12 digits of its id, and the next call gives a tree id instead.
  EXPECT_EQ(correr("diff " + h + " - " + c3[1].substr(0, 12)),
            "Agregado .gitignore\nAgregado cambia.md\nAgregado index.md\nAgregado nuevo.md\nAgregado tracked.log\n");
  EXPECT_EQ(correr("diff " + h + " " + c3[2] + " -"),
            "Borrado .gitignore\nBorrado cambia.md\nBorrado index.md\nBorrado nuevo.md\nBorrado tracked.log\n");
  EXPECT_EQ(correr("resolver " + h + " " + c3[1].substr(0, 8)), c3[1] + "\n");
  EXPECT_EQ(correr("resolver " + h), c3[1] + "\n");
  // `z` is no hex digit, so no commit id can begin with this prefix, whatever ids the run
  // produced.
  correr("resolver " + h + " zz", 1);
  EXPECT_EQ(base::prueba::leer_todo(dir / "err"), "dorsk-dev: io: ningún commit empieza con «zz»\n");

  // The seal is the author's Ed25519 signature of the 32-byte commit id, as openssl sees it.
  const std::string m = correr("mostrar " + h + " " + c3[1]);
  std::istringstream lineas(m);
  std::map<std::string, std::string> campos;
  std::string linea;
  // Each header line is a name and one value; the blank line ends them and the message follows.
  while (std::getline(lineas, linea) && !linea.empty()) {
    const auto p = palabras(linea);
    ASSERT_EQ(p.size(), 2u) << linea;
    campos[p[0]] = p[1];
  }
  std::getline(lineas, linea);
  EXPECT_EQ(linea, "tercero");
  EXPECT_EQ(campos["commit"], c3[1]);
  EXPECT_EQ(campos["arbol"], c3[2]);
  EXPECT_EQ(campos["padre"], c2[1]);
  EXPECT_EQ(campos["autor"], c3[3]);
  // Writes the decoded bytes, not the hex text, because openssl reads its key, signature and
  // message as binary files.
  auto bin = [&](const std::string& nombre, const std::string& hex) {
    auto b = base::desde_hex(hex);
    std::string s(b->begin(), b->end());
    return dir.escribir(nombre, s).string();
  };
  // The DER file is a fixed 12-byte header followed by the raw 32-byte public key, 44 bytes in
  // all.
  const std::string der = bin("pub.der", "302a300506032b6570032100" + c3[3]);
  const std::string firma = bin("firma", campos["firma"]);
  // Ends in `-in ` so that the same key and signature can be tried on two messages. `-rawin` hands
  // openssl the message itself and not a digest of it.
  const std::string orden = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + der + " -rawin -sigfile " + firma + " -in ";
  EXPECT_EQ(ejecutar(orden + bin("id", c3[1]) + " 2>&1").codigo, 0);
  // The parent's id under the same signature must fail, which shows that the check above depends
  // on the message.
  EXPECT_NE(ejecutar(orden + bin("otro", c2[1]) + " 2>&1").codigo, 0);

  // The layout's files.
  const auto r = dir / "h/repo";
  EXPECT_EQ(std::filesystem::exists(r / "tablas.db"), packs());
  // Checked in both layouts: once the commands have ended, neither the `.nuevo` file nor SQLite's
  // -wal and -shm side files remain.
  EXPECT_FALSE(std::filesystem::exists(r / "tablas.db.nuevo"));
  EXPECT_FALSE(std::filesystem::exists(r / "tablas.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(r / "tablas.db-shm"));
  if (packs()) {
    // The text has 18 characters, but ó takes two bytes in UTF-8, hence 19.
    EXPECT_EQ(std::filesystem::file_size(r / "paquetes/LISTO"), 19u);
    EXPECT_EQ(base::prueba::leer_todo(r / "paquetes/LISTO"), "nació en paquetes\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(r / "db/LEEME"));
    // Reads the table from outside the program. `immutable=1` lets SQLite open the file without
    // locks or side files, and the CAST is needed because a TEXT value never equals a BLOB in
    // SQLite.
    const auto marca = ejecutar("/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect('file:' + sys.argv[1] + "
                                "'?mode=ro&immutable=1', uri=True); print(len(c.execute('SELECT v FROM __dorsk WHERE "
                                "k=CAST(? AS BLOB)', ('LISTO',)).fetchall()))\" " + (r / "tablas.db").string());
    EXPECT_EQ(marca.salida, "1\n");
  } else {
    EXPECT_FALSE(std::filesystem::exists(r / "paquetes"));
  }
}

// Every object below a tree is stored and reads back under its own id.
void tree_completo(const dorsk_store::objeto_store::KvObjetoStore& objetos, const Id& arbol) {
  // Both layers of the result are checked before valor() is used. ASSERT leaves only this
  // function, so after a failure in a subtree the caller goes on with its remaining entries.
  auto a = dorsk_object::leer_arbol(objetos.fuente(), arbol);
  ASSERT_TRUE(a && *a);
  for (const auto& e : a->valor().entradas) {
    if (e.tipo == format::grafo::TipoEntrada::Subarbol) {
      tree_completo(objetos, e.id);
    } else {
      ASSERT_TRUE(dorsk_object::leer_archivo(objetos.fuente(), e.id)) << e.nombre;
    }
  }
}

// Each round changes files, starts a commit and kills it after a random delay. The branch must
// then name either the old commit or the finished new one, with its whole tree readable.
TEST_P(Historia, SurvivesSigkillAtRandomPointsOfACommit) {
  correr("init " + h + " --pass-file " + pass);
  std::mt19937 azar(12345);
  const std::string relleno(6000, 'x');
  // Writes the files whose index matches `ronda` modulo `cada`, out of 600 spread over 30 folders.
  // llenar(0, 1) writes all of them; llenar(1, 2) rewrites the 300 odd ones. The round number
  // starts the content, so a rewritten file differs from its last version.
  auto llenar = [&](int ronda, int cada) {
    for (int i = 0; i < 600; ++i)
      if (i % cada == ronda % cada) dir.escribir("sitio/d" + std::to_string(i % 30) + "/f" + std::to_string(i),
                                                 std::to_string(ronda) + relleno + std::to_string(i));
  };
  llenar(0, 1);
  // The first commit is timed to set the range of the kill delays. It stores all 600 files and
  // later rounds change half, so a later commit may end before its signal.
  const auto t0 = std::chrono::steady_clock::now();
  std::string tip = palabras(commit("ronda 0"))[1];
  const auto dura = std::chrono::steady_clock::now() - t0;
  int muertos = 0;
  for (int ronda = 1; ronda <= 6; ++ronda) {
    llenar(ronda, 2);
    const auto espera = std::chrono::duration_cast<std::chrono::microseconds>(dura) *
                        std::uniform_real_distribution<double>(0.0, 1.0)(azar);
    // The program is started directly and not through correr, whose shell would stand between: the
    // signal has to reach dorsk-dev itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string m = "ronda " + std::to_string(ronda);
      const int nulo = ::open("/dev/null", O_WRONLY);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
      ::execl(kPrograma.c_str(), "dorsk-dev", "commit", h.c_str(), sitio.c_str(), "-m", m.c_str(), "--pass-file",
              pass.c_str(), nullptr);
      ::_exit(127);
    }
    // The child is not reaped until waitpid, so its pid cannot pass to another process, and
    // killing one that has already ended does no harm.
    std::this_thread::sleep_for(espera);
    ::kill(pid, SIGKILL);
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    // Counts only children ended by a signal; a commit that finished in time adds 0.
    muertos += WIFSIGNALED(estado);

    // Opened by the library in this process straight after the kill, with no repair step between.
    // The handle goes out of scope at the end of the round, before the next child starts.
    auto repo = dorsk_store::repo::PersistentRepo::open(dir / "h/repo");
    ASSERT_TRUE(repo.ok()) << dorsk_store::error::mensaje(repo.error());
    auto ahora = repo->refs.rama("principal");
    ASSERT_TRUE(ahora.ok() && *ahora);
    const std::string nuevo = base::hex(**ahora);
    if (nuevo != tip) {  // the new commit, after the old one
      auto c = repo->commits.get(**ahora);
      ASSERT_TRUE(c.ok() && *c);
      EXPECT_EQ((*c)->commit.padres, std::vector<Id>{id_de(tip)});
      EXPECT_EQ((*c)->commit.mensaje, "ronda " + std::to_string(ronda));
    }
    // Checked whether or not the branch moved: an interrupted commit must not damage the old tree
    // either.
    auto c = repo->commits.get(**ahora);
    ASSERT_TRUE(c.ok() && *c);
    tree_completo(repo->objetos, (*c)->commit.arbol);
    tip = nuevo;
  }
  // Without at least one real kill the rounds would have shown nothing about interruption.
  EXPECT_GT(muertos, 0);
  // What the kills left behind must not block an ordinary commit, and its parent must be the last
  // tip seen.
  const auto ultimo = palabras(commit("después"));
  ASSERT_EQ(ultimo.size(), 5u);
  EXPECT_NE(correr("mostrar " + h + " " + ultimo[1]).find("\npadre " + tip + "\n"), std::string::npos);
}

// Two shells make eight commits each on the same branch. Every id a writer was told about must be
// reachable from the final tip, so a commit overwritten by the other process would be missed.
TEST_P(Historia, TwoProcessesCommittingInALoopLoseNothing) {
  correr("init " + h + " --pass-file " + pass);
  dir.escribir("sitio/index.md", "x");
  // Each writer retries a refused commit (the repository is in use) a bounded number of times.
  const std::string bucle = "for i in $(seq 1 8); do n=0; until " + kPrograma + " commit " + h + " " + sitio +
                            " -m \"$0 $i\" --pass-file " + pass + " >> " + (dir / "$0").string() +
                            " 2>>" + (dir / "$0.err").string() + "; do n=$((n+1)); [ $n -gt 3000 ] && exit 1; sleep 0.01; done; done";
  // The word after a `bash -c` script becomes its $0, so `a` and `b` name both the messages and
  // the output files. The single quotes keep the outer shell from expanding $0 first. Waiting for
  // each job in turn passes on a failure of either.
  const auto e = ejecutar("bash -c '" + bucle + "' a & bash -c '" + bucle + "' b & wait %1 && wait %2");
  EXPECT_EQ(e.codigo, 0);
  std::set<std::string> reportados;
  for (const char* quien : {"a", "b"}) {
    std::istringstream in(base::prueba::leer_todo(dir / quien));
    // The second word of each line is the commit id; at() throws on a shorter line, which fails
    // the test.
    for (std::string l; std::getline(in, l);) reportados.insert(palabras(l).at(1));
  }
  // Two writers times eight commits; an id reported twice would make the set smaller.
  EXPECT_EQ(reportados.size(), 16u);
  const std::string refusal = base::prueba::leer_todo(dir / "a.err") + base::prueba::leer_todo(dir / "b.err");
  std::set<std::string> cadena;
  std::string c = palabras(correr("resolver " + h))[0];
  // Follows parent links from the tip until a commit has none. The limit of 100 ends the walk even
  // if the links formed a loop.
  for (int n = 0; n < 100 && !c.empty(); ++n) {
    cadena.insert(c);
    const std::string m = correr("mostrar " + h + " " + c);
    const auto p = m.find("\npadre ");
    // 7 is the length of "\npadre " with its line feed, and 64 the digits of an id.
    c = p == std::string::npos ? "" : m.substr(p + 7, 64);
  }
  for (const auto& r : reportados) EXPECT_TRUE(cadena.contains(r)) << r << "\n" << refusal;
}

// Every test above runs once per layout. The names are given by hand because an empty parameter
// would leave no usable test name.
INSTANTIATE_TEST_SUITE_P(Disposiciones, Historia, ::testing::Values("", "packs"),
                         [](const auto& i) { return std::string(*i.param == '\0' ? "antigua" : "paquetes"); });

}  // namespace
