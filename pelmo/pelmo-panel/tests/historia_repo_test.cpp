// The history folder at start, and the opening that waits out another process's hold.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/prueba.hpp"
#include "dorsk_vista/base.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel::historia {
namespace {

namespace fs = std::filesystem;
using ::base::prueba::CarpetaTemporal;

// A name and one content file are enough here: preparar records the folder's files and accepts a
// site without languages or types.
void sitio_de_prueba(CarpetaTemporal& t) {
  t.escribir("sitio/pelmo.toml", "name = \"T\"\n");
  t.escribir("sitio/content/a.md", "uno\n");
}

TEST(HistoriaPreparar, AnAbsentFolderGetsTheFirstCommitSignedByPelmo) {
  CarpetaTemporal t;
  sitio_de_prueba(t);
  // The parent "lejos" does not exist either, so preparar has to make the whole path.
  const fs::path h = t / "lejos" / "h";
  ASSERT_TRUE(preparar(h, t / "sitio").ok());
  EXPECT_TRUE(fs::is_regular_file(h / "keypair"));
  EXPECT_TRUE(fs::exists(h / "repo"));
  dorsk_vista::base::Id tip{};
  {
    // The block closes this repository before preparar and abrir_repo run again, so neither meets
    // a hold left by the test itself.
    auto repo = abrir_repo(h);
    ASSERT_TRUE(repo.ok()) << repo.error();
    auto t0 = dorsk_vista::base::tip_actual(*repo);
    ASSERT_TRUE(t0.ok());
    tip = t0->second;
    auto c = repo->commits.get(tip);
    ASSERT_TRUE(c.ok() && c->has_value());
    const auto& commit = (*c)->commit;
    EXPECT_EQ(commit.mensaje, "pelmo: el sitio tal como estaba al empezar la historia");
    EXPECT_TRUE(commit.padres.empty());
    // Taking the site again must give the same tree as the commit, which shows that the first
    // commit has the site's files and nothing else.
    auto foto = dorsk_vista::base::snapshot_work(*repo, t / "sitio");
    ASSERT_TRUE(foto.ok());
    EXPECT_EQ(foto->first, commit.arbol);
    auto nombres = repo->petnames.load();
    ASSERT_TRUE(nombres.ok());
    EXPECT_EQ(nombres->nombre_de(commit.autor), std::optional<std::string_view>("pelmo"));
  }
  // A restart leaves it as it is, even with the site changed meanwhile.
  t.escribir("sitio/content/a.md", "dos\n");
  ASSERT_TRUE(preparar(h, t / "sitio").ok());
  auto repo = abrir_repo(h);
  ASSERT_TRUE(repo.ok());
  // The same tip, although a.md now says "dos": preparar does not commit changes when a history
  // exists.
  EXPECT_EQ(dorsk_vista::base::tip_actual(*repo)->second, tip);
}

// The message starts with the folder's path, and no "repo" appears beside the foreign file, so the
// refusal comes before anything is created there.
TEST(HistoriaPreparar, AFolderWithSomethingElseIsRefused) {
  CarpetaTemporal t;
  sitio_de_prueba(t);
  t.escribir("h/notas.txt", "mías\n");
  auto r = preparar(t / "h", t / "sitio");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with((t / "h").string() + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(t / "h" / "repo"));
}

// A child process holds the repository for `ms` milliseconds from the moment it says so.
pid_t retener(const fs::path& h, int ms) {
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    ::close(tubo[0]);
    // Opened with abrir directly, without the waiting of abrir_repo, so the answer to the parent
    // comes at once.
    auto r = dorsk_vista::base::abrir(h);
    const char c = r.ok() ? 'y' : 'n';
    if (::write(tubo[1], &c, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::_exit(0);  // the kernel lets the lock go with the process
  }
  ::close(tubo[1]);
  char c = 0;
  // 'y' is sent after the opening has succeeded, so when the caller starts its clock the hold is
  // already in place.
  const bool listo = ::read(tubo[0], &c, 1) == 1 && c == 'y';
  ::close(tubo[0]);
  return listo ? hijo : -1;
}

// Besides giving the exit code, this returns once the child is gone, and its hold with it.
int esperar_hijo(pid_t p) {
  int estado = 0;
  ::waitpid(p, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// The two holds bracket the waiting time of abrir_repo: 1000 ms must be waited out, and 3000 ms
// must end in the error.
TEST(HistoriaAbrir, WaitsOutAShortHoldButNotALongOne) {
  CarpetaTemporal t;
  sitio_de_prueba(t);
  const fs::path h = t / "h";
  ASSERT_TRUE(preparar(h, t / "sitio").ok());

  const pid_t corto = retener(h, 1000);
  ASSERT_GT(corto, 0);
  const auto antes = std::chrono::steady_clock::now();
  {
    auto r = abrir_repo(h);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // Proves that the opening really met the hold. The margin below 1000 ms allows for time lost
  // between the child's signal and the start of this clock.
  EXPECT_GT(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(300));
  EXPECT_EQ(esperar_hijo(corto), 0);

  const pid_t largo = retener(h, 3000);
  ASSERT_GT(largo, 0);
  const auto desde = std::chrono::steady_clock::now();
  auto r = abrir_repo(h);
  const auto espera = std::chrono::steady_clock::now() - desde;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "store: el repositorio " + (h / "repo").string() + " está en uso por otro proceso");
  // It kept trying for about two seconds before giving up, while the child still had part of its
  // 3000 ms left.
  EXPECT_GE(espera, std::chrono::milliseconds(1900));
  EXPECT_EQ(esperar_hijo(largo), 0);
}

// The limit of 1500 ms lies below the 1900 ms measured for a repository in use, so retrying this
// kind of error would fail the test.
TEST(HistoriaAbrir, OtherFailuresComeBackAtOnce) {
  CarpetaTemporal t;
  t.escribir("h", "un archivo, no una carpeta\n");
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_FALSE(abrir_repo(t / "h").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(1500));
}

TEST(HistoriaClave, UserNulCreationMilliseconds) {
  auth::Sesion s;
  s.usuario = "ana";
  s.creada_ms = 1700000000123;
  // The literal is split because "\01700000000123" would read \017 as one octal character. The
  // length is 3 + 1 + 13 = 17; without it the string would end at the NUL.
  EXPECT_EQ(clave_de(s), std::string("ana\0" "1700000000123", 17));
}

}  // namespace
}  // namespace pelmo_panel::historia
