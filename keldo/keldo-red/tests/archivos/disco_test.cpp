#include "keldo_red/disco.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "archivos/abiertos.hpp"
#include "carpeta_temporal.hpp"

namespace keldo_red::disco {
namespace {

namespace fs = std::filesystem;

// root/ holds a.txt, sub/b.txt, links in and out; outside/ holds secret.txt.
class Confinar : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = tmp.ruta() / "root";
    fs::create_directories(raiz / "sub");
    fs::create_directories(raiz / "etc");
    fs::create_directories(tmp.ruta() / "outside");
    tmp.escribir("root/a.txt", "A");
    tmp.escribir("root/sub/b.txt", "B");
    tmp.escribir("root/etc/passwd", "inside");
    tmp.escribir("outside/secret.txt", "S");
    fs::create_directory_symlink(tmp.ruta(), tmp.ruta() / "alias");  // the root through a link
    fs::create_symlink("../a.txt", raiz / "sub/rel");
    fs::create_symlink(fs::canonical(raiz) / "sub/b.txt", raiz / "abs");
    fs::create_symlink("../outside/secret.txt", raiz / "out_rel");
    fs::create_symlink(fs::canonical(tmp.ruta()) / "outside/secret.txt", raiz / "out_abs");
    fs::create_directory_symlink(tmp.ruta() / "outside", raiz / "out_dir");
    fs::create_symlink(fs::canonical(tmp.ruta()) / "root2/x", raiz / "prefijo");  // /root2 is not /root
    fs::create_symlink("bucle", raiz / "bucle");
    ::mkfifo((raiz / "fifo").c_str(), 0600);
  }

  // What `ruta` opens to: the file's text, "dir", or "-" when refused.
  std::string por(bool caminando, std::string_view ruta, const fs::path& r) {
    base::Descriptor fd(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto real = [&]() -> std::optional<std::string> { return fs::canonical(r).string(); };
    auto a = caminando ? confinar_caminando(fd.get(), real, ruta, O_RDONLY | O_NONBLOCK)
                       : confinar(fd.get(), real, ruta, O_RDONLY | O_NONBLOCK);
    if (!a) return "-";
    if (S_ISDIR(a->metadatos.st_mode)) return "dir";
    char buf[64];
    const ssize_t n = ::pread(a->fd.get(), buf, sizeof buf, 0);
    return std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }

  // What one request for `ruta` beneath the folder `r` is served: the file's text, or "-".
  static std::string servido(const fs::path& r, std::string_view ruta) {
    MundoDisco mundo(nullptr);
    if (mundo.existe({keldo_core::modelo::Raiz::Tipo::Dir, r.string()}, ruta) != Tipo::Archivo) return "-";
    auto a = mundo.abrir_archivo(r.string(), ruta);
    if (!a) return "-";
    std::string b(static_cast<size_t>(a->metadatos.st_size), '\0');
    const ssize_t n = ::pread(a->fd->get(), b.data(), b.size(), 0);
    b.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return b;
  }

  CarpetaTemporal tmp;
  fs::path raiz;
};

TEST_F(Confinar, InsideIsServedOutsideIsRefusedByBothResolvers) {
  struct Caso {
    const char* ruta;
    const char* esperado;
  };
  const Caso casos[] = {
      {"/a.txt", "A"},
      {"a.txt", "A"},
      {"//sub/b.txt", "B"},
      {"/sub/../a.txt", "A"},         // dot-dot that stays inside
      {"/./sub/./b.txt", "B"},
      {"/", "dir"},
      {"", "dir"},
      {"/sub/rel", "A"},              // relative link inside
      {"/abs", "B"},                  // absolute link that points inside
      {"/etc/passwd", "inside"},      // looks absolute, is taken below the root
      {"/../outside/secret.txt", "-"},
      {"/sub/../../outside/secret.txt", "-"},
      {"/out_rel", "-"},
      {"/out_abs", "-"},
      {"/out_dir/secret.txt", "-"},
      {"/prefijo", "-"},
      {"/bucle", "-"},
      {"/missing", "-"},
      {"/a.txt/x", "-"},
      {"/a.txt/", "-"},
      {"/sub/", "dir"},
  };
  for (bool caminando : {false, true})
    for (const Caso& c : casos) EXPECT_EQ(por(caminando, c.ruta, raiz), c.esperado) << c.ruta << " walk=" << caminando;
  // A NUL inside the text is refused, not cut short.
  EXPECT_EQ(por(false, std::string_view("/a.txt\0x", 8), raiz), "-");
  // A root reached through a link: links pointing below its canonical path still count as inside.
  EXPECT_EQ(por(true, "/abs", tmp.ruta() / "alias/root"), "B");
  EXPECT_EQ(por(false, "/abs", tmp.ruta() / "alias/root"), "B");
}

TEST_F(Confinar, TheWorldAnswersWhatEachPathIs) {
  MundoDisco mundo(nullptr);
  const keldo_core::modelo::Raiz r{keldo_core::modelo::Raiz::Tipo::Dir, raiz.string()};
  EXPECT_EQ(mundo.existe(r, "/a.txt"), Tipo::Archivo);
  EXPECT_EQ(mundo.existe(r, "/sub"), Tipo::Directorio);
  EXPECT_EQ(mundo.existe(r, "/sub/"), Tipo::Directorio);
  EXPECT_EQ(mundo.existe(r, "/fifo"), Tipo::Nada);  // neither file nor directory; the look never blocks
  EXPECT_EQ(mundo.existe(r, "/out_abs"), Tipo::Nada);
  EXPECT_EQ(mundo.existe(r, "/missing"), Tipo::Nada);
  EXPECT_EQ(mundo.existe({keldo_core::modelo::Raiz::Tipo::Dir, (tmp.ruta() / "nope").string()}, "/a.txt"), Tipo::Nada);
  EXPECT_EQ(mundo.existe({keldo_core::modelo::Raiz::Tipo::Tree, "blog"}, "/"), Tipo::Nada);  // no trees
  EXPECT_FALSE(mundo.redireccion(r, "/a.txt", ""));
}

// Roots are kept open between requests; a root path moved to another folder (a release switched
// by renaming a link) is served from the new folder at the next request, and a removed one is gone.
TEST_F(Confinar, ARootSwappedBetweenRequestsIsSeenAtOnce) {
  const fs::path v1 = tmp.ruta() / "v1", v2 = tmp.ruta() / "v2", actual = tmp.ruta() / "actual";
  tmp.escribir("v1/x", "uno");
  tmp.escribir("v2/x", "dos");
  auto leer = [&] {
    MundoDisco mundo(nullptr);
    auto a = mundo.abrir(actual.string(), "/x", O_RDONLY);
    if (!a) return std::string("-");
    char b[8];
    const ssize_t n = ::pread(a->fd.get(), b, sizeof b, 0);
    return std::string(b, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  };
  fs::create_directory_symlink(v1, actual);
  EXPECT_EQ(leer(), "uno");
  EXPECT_EQ(leer(), "uno");
  fs::create_directory_symlink(v2, tmp.ruta() / "nuevo");
  fs::rename(tmp.ruta() / "nuevo", actual);
  EXPECT_EQ(leer(), "dos");
  fs::remove(actual);
  EXPECT_EQ(leer(), "-");
}

// A file that the walk saw, swapped for a link out of the root before it is opened.
TEST_F(Confinar, ALinkSwappedInAfterTheLookIsNotFollowedOut) {
  MundoDisco mundo(nullptr);
  const keldo_core::modelo::Raiz r{keldo_core::modelo::Raiz::Tipo::Dir, raiz.string()};
  ASSERT_EQ(mundo.existe(r, "/a.txt"), Tipo::Archivo);
  fs::remove(raiz / "a.txt");
  fs::create_symlink(fs::canonical(tmp.ruta()) / "outside/secret.txt", raiz / "a.txt");
  EXPECT_FALSE(mundo.abrir(raiz.string(), "/a.txt", O_RDONLY));
}

// Many opens while another thread keeps swapping a directory for a link out of the root:
// every open either finds the inside file or fails; none reads the secret.
TEST_F(Confinar, OpensRacingASwapNeverReachOutside) {
  fs::create_directories(raiz / "d");
  fs::create_directories(tmp.ruta() / "outside/d");
  tmp.escribir("root/d/f", "inside");
  tmp.escribir("outside/d/f", "S");
  fs::create_directory_symlink(tmp.ruta() / "outside/d", raiz / "d_out");
  std::atomic<bool> fin{false};
  std::thread cambiador([&] {
    const fs::path d = raiz / "d", guardado = raiz / "d_in", enlace = raiz / "d_out";
    while (!fin) {
      ::rename(d.c_str(), guardado.c_str());
      ::rename(enlace.c_str(), d.c_str());  // d is now the link out
      ::rename(d.c_str(), enlace.c_str());
      ::rename(guardado.c_str(), d.c_str());
    }
  });
  int dentro = 0;
  for (bool caminando : {false, true})
    for (int i = 0; i < 3000; ++i) {
      const std::string s = por(caminando, "/d/f", raiz);
      ASSERT_NE(s, "S") << "escaped through the swapped link, walk=" << caminando;
      dentro += s == "inside";
    }
  fin = true;
  cambiador.join();
  // On a loaded machine every racing open may land in a swap; once still, both ways find the file.
  for (bool caminando : {false, true}) dentro += por(caminando, "/d/f", raiz) == "inside";
  EXPECT_GT(dentro, 0);
}

// Files stay open per thread from one request to the next. Each request below is a world of its
// own, as in serving: the look of the route walk, then the open. Whatever happened to the path
// in between, the answer is what a fresh open would give, never the file held.
TEST_F(Confinar, AFileHeldOpenIsNeverServedStale) {
  auto pedir = [&](std::string_view ruta) { return servido(raiz, ruta); };
  auto held = [&](std::string_view ruta) {
    MundoDisco mundo(nullptr);
    auto a = mundo.abrir_archivo(raiz.string(), ruta);
    auto b = mundo.abrir_archivo(raiz.string(), ruta);
    return a && b && a->fd == b->fd;
  };
  struct Caso {
    const char* nombre;
    const char* ruta;
    std::function<void()> cambio;
    const char* despues;
  };
  const fs::path f = raiz / "f.txt", d = raiz / "d";
  const std::string secreto = (fs::canonical(tmp.ruta()) / "outside/secret.txt").string();
  const Caso casos[] = {
      {"replaced by a rename", "/f.txt", [&] { tmp.escribir("root/nuevo", "nuevo"); fs::rename(raiz / "nuevo", f); }, "nuevo"},
      {"truncated in place", "/f.txt", [&] { fs::resize_file(f, 3); }, "ori"},
      {"written in place, longer", "/f.txt", [&] { tmp.escribir("root/f.txt", "original, longer"); }, "original, longer"},
      {"removed", "/f.txt", [&] { fs::remove(f); }, "-"},
      {"swapped for a link out", "/f.txt", [&] { fs::remove(f); fs::create_symlink(secreto, f); }, "-"},
      {"swapped for a FIFO", "/f.txt", [&] { fs::remove(f); ::mkfifo(f.c_str(), 0600); }, "-"},
      {"its folder swapped for a link out", "/d/f.txt",
       [&] { fs::rename(d, raiz / "d_viejo"); fs::create_directory_symlink(tmp.ruta() / "outside", d); }, "-"},
      {"its folder moved out and linked back", "/d/f.txt",
       [&] { fs::rename(d, tmp.ruta() / "outside/d"); fs::create_directory_symlink(tmp.ruta() / "outside/d", d); }, "-"},
  };
  for (const Caso& c : casos) {
    fs::remove_all(f);
    fs::remove_all(d);
    fs::remove_all(raiz / "d_viejo");
    fs::remove_all(tmp.ruta() / "outside/d");
    tmp.escribir("root/f.txt", "original");
    tmp.escribir("root/d/f.txt", "original");
    tmp.escribir("outside/f.txt", "S");
    ASSERT_EQ(pedir(c.ruta), "original") << c.nombre;
    ASSERT_TRUE(held(c.ruta)) << c.nombre;
    c.cambio();
    EXPECT_EQ(pedir(c.ruta), c.despues) << c.nombre;
    EXPECT_EQ(pedir(c.ruta), c.despues) << c.nombre << ", asked again";
  }
}

// A held file is looked at through the root's path, never through the root held open: once the
// root names another folder, what that folder holds is served (or nothing), never the file held.
TEST_F(Confinar, AHeldFileFollowsItsRootWhenTheRootIsSwapped) {
  const fs::path actual = tmp.ruta() / "actual";
  auto pedir = [&](std::string_view ruta) { return servido(actual, ruta); };
  auto apuntar = [&](const fs::path& a) {
    fs::create_directory_symlink(a, tmp.ruta() / "nuevo");
    fs::rename(tmp.ruta() / "nuevo", actual);
  };
  tmp.escribir("v1/x", "uno");
  tmp.escribir("v1/d/y", "uno");
  tmp.escribir("v2/x", "dos");
  tmp.escribir("v2/d/y", "dos");
  fs::create_directories(tmp.ruta() / "v3/d");
  fs::create_symlink(fs::canonical(tmp.ruta()) / "outside/secret.txt", tmp.ruta() / "v3/x");
  fs::create_symlink(fs::canonical(tmp.ruta()) / "outside/secret.txt", tmp.ruta() / "v3/d/y");
  apuntar(tmp.ruta() / "v1");
  for (const char* ruta : {"/x", "/d/y"}) {
    ASSERT_EQ(pedir(ruta), "uno") << ruta;
    ASSERT_EQ(pedir(ruta), "uno") << ruta << ", held";
  }
  apuntar(tmp.ruta() / "v2");
  EXPECT_EQ(pedir("/x"), "dos");
  EXPECT_EQ(pedir("/d/y"), "dos");
  apuntar(tmp.ruta() / "v3");
  EXPECT_EQ(pedir("/x"), "-");
  EXPECT_EQ(pedir("/d/y"), "-");
  apuntar(tmp.ruta() / "v1");
  ASSERT_EQ(pedir("/x"), "uno");
  fs::remove(actual);
  EXPECT_EQ(pedir("/x"), "-");
  fs::create_directories(actual);  // a folder of its own, empty
  EXPECT_EQ(pedir("/x"), "-");
}

// Requests read in one go share one look at a held file; a look made before a turn, or in an
// earlier one, is never reused.
TEST_F(Confinar, ATurnLooksAtAHeldFileOnce) {
  auto reemplazar = [&](const char* texto) {
    tmp.escribir("root/nuevo", texto);
    fs::rename(raiz / "nuevo", raiz / "f.txt");
  };
  reemplazar("uno");
  ASSERT_EQ(servido(raiz, "/f.txt"), "uno");
  {
    Turno turno;
    reemplazar("dos");
    EXPECT_EQ(servido(raiz, "/f.txt"), "dos") << "held before the turn: looked at afresh";
    reemplazar("tres");
    EXPECT_EQ(servido(raiz, "/f.txt"), "dos") << "looked at in this turn";
    { Turno dentro; }
    EXPECT_EQ(servido(raiz, "/f.txt"), "dos") << "an inner turn ends nothing";
  }
  Turno otro;
  EXPECT_EQ(servido(raiz, "/f.txt"), "tres") << "looked at in an earlier turn";
}

// Paths that go through a link, or "." and "..", are opened afresh each time; the held files
// are bounded per thread.
TEST_F(Confinar, OnlyPlainPathsAreHeldAndOnlySoMany) {
  EXPECT_EQ(abiertos::relativa_de("/a/b.txt"), "a/b.txt");
  EXPECT_EQ(abiertos::relativa_de("///.a/..b/c..."), ".a/..b/c...");
  EXPECT_EQ(abiertos::relativa_de("/a/b/c/d/e.txt"), "a/b/c/d/e.txt");
  for (const char* ruta : {"/", "/sub/", "/sub/../a.txt", "/./a.txt", "//sub//b.txt", "/a/b/c/d/e/f.txt", "/a/.", "/a/.."})
    EXPECT_FALSE(abiertos::relativa_de(ruta)) << ruta;
  EXPECT_FALSE(abiertos::relativa_de(std::string_view("/a\0b", 4)));
  MundoDisco mundo(nullptr);
  auto uno = mundo.abrir_archivo(raiz.string(), "/sub/rel");
  auto otro = MundoDisco(nullptr).abrir_archivo(raiz.string(), "/sub/rel");
  ASSERT_TRUE(uno && otro);
  EXPECT_NE(uno->fd, otro->fd);
  for (size_t i = 0; i < abiertos::kArchivosPorHilo + 10; ++i) {
    const std::string nombre = "n" + std::to_string(i);
    tmp.escribir("root/" + nombre, "x");
    EXPECT_TRUE(MundoDisco(nullptr).abrir_archivo(raiz.string(), "/" + nombre));
  }
  EXPECT_EQ(abiertos::en_hilo(), abiertos::kArchivosPorHilo);
}

}  // namespace
}  // namespace keldo_red::disco
