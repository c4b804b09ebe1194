/*
 * Checks ignore verdicts on whole paths, first over rule texts held in memory and then over real
 * files in a temporary folder. The in-memory tree hands out its texts through a callback that
 * counts requests, so the tests can check how often each directory is asked for as well as the
 * answers. The table tests put each query to a fresh object and to a shared one, so an answer that
 * depended on earlier queries would show.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <map>

#include <gtest/gtest.h>

#include "foreign_git/ignorar.hpp"

namespace foreign_git::ignorar {
namespace {

// A reader over ".gitignore" texts held in memory, counting how often each is asked for.
struct Arbol {
  // Keys are directories relative to the root and values are rule texts. The transparent
  // comparison lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> archivos;
  std::map<std::string, int, std::less<>> lecturas;

  Ignorados ignorados() {
    // The callback keeps a pointer to this tree, so the tree must outlive the returned object and
    // stay where it is.
    return Ignorados([this](std::string_view dir) -> std::optional<std::string> {
      // Counted before the lookup, so a request for a directory that has no rules counts too.
      ++lecturas[std::string(dir)];
      const auto it = archivos.find(dir);
      if (it == archivos.end()) return std::nullopt;
      return it->second;
    });
  }
};

struct Consulta {
  std::string_view ruta;
  bool es_dir;
  bool ignorado;
};

void comprobar(std::map<std::string, std::string, std::less<>> archivos, std::initializer_list<Consulta> consultas) {
  Arbol arbol{std::move(archivos), {}};
  // Each query on a fresh reader (no help from the caches) and all on one shared reader.
  Ignorados compartido = arbol.ignorados();
  for (const Consulta& c : consultas) {
    EXPECT_EQ(arbol.ignorados().ignorado(c.ruta, c.es_dir), c.ignorado) << c.ruta << (c.es_dir ? "/" : "");
    EXPECT_EQ(compartido.ignorado(c.ruta, c.es_dir), c.ignorado) << c.ruta << (c.es_dir ? "/" : "") << " (shared)";
  }
}

// A pattern without a slash applies at any depth, and the later "!keep.log" wins over "*.log". The
// second call swaps the two lines, and "keep.log" is then ignored.
TEST(Ignorados, RootPatterns) {
  comprobar({{"", "*.log\n!keep.log\n"}}, {
                {"a.log", false, true},
                {"x/y/b.log", false, true},
                {".log", false, true},
                {"keep.log", false, false},
                {"x/keep.log", false, false},
                {"a.txt", false, false},
                {"A.LOG", false, false},  // case counts
            });
  comprobar({{"", "!keep.log\n*.log\n"}}, {{"keep.log", false, true}});
}

// "src/build/x.c" matches no pattern itself; it is ignored because its folder "src/build" matches
// "build/". "foo" stays while "foo/a" goes, since a final "**" needs at least one component.
TEST(Ignorados, DirectoryAndAnchoredPatterns) {
  comprobar({{"", "build/\n/out\ndoc/frotz\nfoo/**\n**/bar\na/**/b\n"}}, {
                {"build", true, true},
                {"src/build", true, true},
                {"src/build/x.c", false, true},
                {"build", false, false},  // a file named build
                {"out", true, true},
                {"src/out", true, false},
                {"doc/frotz", false, true},
                {"a/doc/frotz", false, false},
                {"foo", true, false},
                {"foo/a", false, true},
                {"foo/a/b", false, true},
                {"bar", false, true},
                {"x/y/bar", false, true},
                {"a/b", false, true},
                {"a/x/b", false, true},
                {"a/x/y/b", false, true},
                {"a/x/y/c", false, false},
            });
}

// Once "logs/" matches the folder, neither the later lines of the root text nor the text inside
// "logs" can bring back a file below it. The "keep.txt" beside the folder has no ignored parent.
TEST(Ignorados, AnIgnoredDirectoryCannotBeReincluded) {
  comprobar({{"", "logs/\n!logs/keep.txt\n!keep.txt\n"}, {"logs", "!keep.txt\n!*\n"}}, {
                {"logs/keep.txt", false, true},
                {"logs/deep/keep.txt", false, true},
                {"keep.txt", false, false},
            });
}

// "sub/y.txt" finds no match in the text of "sub" and falls back to the "*.txt" of the root, while
// "sub/x.txt" is settled by the nearer "!x.txt".
TEST(Ignorados, DeeperFilesDecideFirst) {
  comprobar({{"", "*.txt\n"}, {"sub", "!x.txt\n"}}, {
                {"sub/x.txt", false, false},
                {"sub/y.txt", false, true},
                {"x.txt", false, true},
                {"sub/deeper/x.txt", false, false},
                {"other/x.txt", false, true},
            });
  // A file's rules apply relative to its own directory.
  comprobar({{"sub", "/only-here\nin/dir\n"}}, {
                {"sub/only-here", false, true},
                {"sub/x/only-here", false, false},
                {"only-here", false, false},
                {"sub/in/dir", false, true},
            });
}

// The doubled backslashes are C++ escapes, so the first line reads "\#notes". The "# x" line is a
// comment and ignores neither "# x" nor "x". The escaped space after "foo" belongs to the name,
// while the three after "bar" are trimmed.
TEST(Ignorados, EscapesAndComments) {
  comprobar({{"", "\\#notes\n\\!x\n# x\nfoo\\ \nbar   \n"}}, {
                {"#notes", false, true},
                {"!x", false, true},
                {"# x", false, false},
                {"x", false, false},
                {"foo ", false, true},
                {"foo", false, false},
                {"bar", false, true},
                {"bar   ", false, false},
            });
}

// Extra slashes at either end do not change the verdict: "/build/" is judged as "build". A path
// with no component left is not ignored.
TEST(Ignorados, PathsAreNormalized) {
  comprobar({{"", "build/\n*.o\n"}}, {
                {"/build/", true, true},
                {"//a.o", false, true},
                {"", false, false},
                {"/", true, false},
            });
}

TEST(Ignorados, ReadsEachFileOnceAndJudgesEachDirectoryOnce) {
  Arbol arbol{{{"", "*.o\n"}, {"a", "tmp/\n"}}, {}};
  Ignorados ignorados = arbol.ignorados();
  // The answers are dropped because only the requests count here. "a/tmp" is ignored by the text
  // of "a", so nothing below it needs reading.
  for (std::string_view ruta : {"a/b/c/1.c", "a/b/c/2.o", "a/b/3.c", "a/tmp/x", "a/tmp/y", "a/b/c/d/e"}) {
    (void)ignorados.ignorado(ruta, false);
  }
  for (const auto& [dir, veces] : arbol.lecturas) EXPECT_EQ(veces, 1) << dir;
  EXPECT_EQ(arbol.lecturas.size(), 5u);  // "", a, a/b, a/b/c, a/b/c/d; never below a/tmp
  EXPECT_TRUE(ignorados.ignorado("a/tmp/z", false));
}

// A 10,000-level chain with rule files at its root and halfway down: verdicts come from the
// nearest file with an opinion, and each file is still read once.
TEST(Ignorados, DeepChainsAskOnlyTheFilesWithRules) {
  std::string medio;
  // Builds 5000 levels, "d/d/.../d", with no leading slash.
  for (int i = 0; i < 5000; ++i) medio += i ? "/d" : "d";
  Arbol arbol{{{"", "*.o\n"}, {medio, "!x.o\n*.tmp\n"}}, {}};
  Ignorados ignorados = arbol.ignorados();
  std::string ruta;
  for (int i = 0; i < 10000; ++i) {
    ruta += i ? "/d" : "d";
    // After step i the path has i + 1 levels, so i = 4999 is the very folder that holds the second
    // text.
    const bool abajo = i >= 4999;  // from the folder with the second file on
    ASSERT_FALSE(ignorados.ignorado(ruta, true)) << i;
    ASSERT_TRUE(ignorados.ignorado(ruta + "/y.o", false)) << i;
    // The root's "*.o" ignores "x.o" until the nearer "!x.o" applies. "y.o" has no match in the
    // second text, so the root's rule still decides it at every depth.
    ASSERT_EQ(ignorados.ignorado(ruta + "/x.o", false), !abajo) << i;
    ASSERT_EQ(ignorados.ignorado(ruta + "/a.tmp", false), abajo) << i;
  }
  for (const auto& [dir, veces] : arbol.lecturas) ASSERT_EQ(veces, 1);
}

// Gives each test its own temporary folder and removes it with everything inside afterwards.
class EnDisco : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char plantilla[] = "/tmp/foreign_git_XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    raiz_ = plantilla;
  }
  void TearDown() override { std::filesystem::remove_all(raiz_); }
  void escribir(const std::string& ruta, std::string_view texto) {
    std::filesystem::create_directories((raiz_ / ruta).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on file
    // before anything reads it. Binary mode keeps "\r\n" and "\xff" as given.
    std::ofstream(raiz_ / ruta, std::ios::binary) << texto;
  }
  std::filesystem::path raiz_;
};

TEST_F(EnDisco, ReadsGitignoreFilesUnderTheRoot) {
  escribir(".gitignore", "*.tmp\r\n!keep.tmp\r\n");  // CRLF reads like LF
  escribir("sub/.gitignore", "local\n");
  escribir("bad/.gitignore", "x\xff\n");             // not UTF-8: no rules
  std::filesystem::create_directories(raiz_ / "dir/.gitignore");  // a folder, not a file
  std::filesystem::create_directories(raiz_ / "tubo");
  // Opening a pipe for reading normally blocks until a writer comes, so a reader that simply
  // opened it would hang this test rather than fail it.
  ASSERT_EQ(::mkfifo((raiz_ / "tubo/.gitignore").c_str(), 0644), 0);  // a pipe: no rules, no waiting
  Ignorados ignorados = Ignorados::en(raiz_);
  EXPECT_TRUE(ignorados.ignorado("a.tmp", false));
  EXPECT_FALSE(ignorados.ignorado("keep.tmp", false));
  EXPECT_TRUE(ignorados.ignorado("sub/local", false));
  EXPECT_FALSE(ignorados.ignorado("local", false));
  // The pattern has the same bytes as this name and would match it, so a false answer shows that
  // the whole text was dropped. The root's rules still reach that folder, as the next check shows.
  EXPECT_FALSE(ignorados.ignorado("bad/x\xff", false));
  EXPECT_TRUE(ignorados.ignorado("bad/y.tmp", false));
  EXPECT_FALSE(ignorados.ignorado("dir/x", false));
  EXPECT_TRUE(ignorados.ignorado("dir/x.tmp", false));
  EXPECT_TRUE(ignorados.ignorado("tubo/x.tmp", false));
}

}  // namespace
}  // namespace foreign_git::ignorar
