// `dorsk-dev sacar` against `dorsk-dev commit`: a recorded folder written out records the same
// tree, and a conflicted commit written out holds blocks the next commit refuses until they go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/prueba.hpp"
#include "dorsk_store/keypair_file.hpp"
#include "dorsk_store/merge_arbol.hpp"
#include "dorsk_vista/base.hpp"
#include "format/grafo.hpp"

namespace {

using base::prueba::ejecutar;
using format::grafo::TipoEntrada;

const std::string kPrograma = std::string(TEST_BIN_DIR) + "/dorsk-dev";

class Sacar : public ::testing::Test {
 protected:
  base::prueba::CarpetaTemporal dir;
  std::string h = (dir / "h").string();
  std::string pass = dir.escribir("pass", "secreto\n").string();

  // Every test starts from a fresh history. This also creates the `keypair` file that the conflict
  // test loads by itself.
  void SetUp() override { correr("init " + h + " --pass-file " + pass); }

  std::string correr(const std::string& args, int esperado = 0) {
    auto e = ejecutar(kPrograma + " " + args + " 2>" + (dir / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << base::prueba::leer_todo(dir / "err");
    return e.salida;
  }
  // "rama id arbol autor padres" of a commit of `carpeta`.
  std::vector<std::string> commit(const std::string& carpeta, int esperado = 0) {
    std::istringstream in(correr("commit " + h + " " + carpeta + " -m m --pass-file " + pass, esperado));
    std::vector<std::string> v;
    for (std::string p; in >> p;) v.push_back(p);
    return v;
  }
};

// Records a folder, writes it out elsewhere and records that copy. The sources include a script
// marked executable and a symbolic link, so more than file contents has to survive.
TEST_F(Sacar, AFolderWrittenOutRecordsTheSameTree) {
  dir.escribir("sitio/index.md", "# hola\n");
  dir.escribir("sitio/assets/app.js", "let x = 1;\n");
  dir.escribir("sitio/bin/publicar", "#!/bin/sh\n");
  ::chmod((dir / "sitio/bin/publicar").c_str(), 0755);
  ::symlink("../index.md", (dir / "sitio/assets/inicio").c_str());
  const auto primero = commit((dir / "sitio").string());
  ASSERT_EQ(primero.size(), 5u);

  correr("sacar " + h + " " + primero[1] + " " + (dir / "fuera").string());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "fuera/bin/publicar").c_str(), &st), 0);
  // Only the owner's execute bit is checked; the others can depend on the umask.
  EXPECT_EQ(st.st_mode & 0100, 0100u);
  const auto segundo = commit((dir / "fuera").string());
  ASSERT_EQ(segundo.size(), 5u);
  // Compares tree ids and not commit ids, since the second commit is a different commit with the
  // same content.
  EXPECT_EQ(segundo[2], primero[2]);

  EXPECT_EQ(correr("sacar " + h + " ffff " + (dir / "otra").string(), 1), "");
}

TEST_F(Sacar, ConflictBlocksWrittenOutAreRefusedUntilResolved) {
  {
    // The conflicted commit is made with the library. The enclosing braces close this handle
    // before the program opens the same repository.
    auto repo = *dorsk_vista::base::abrir(h);
    auto par = *dorsk_store::keypair_file::load(std::filesystem::path(h) / "keypair", "secreto");
    const auto blob = [&](std::string_view t) { return *repo.objetos.insertar_archivo(base::vista(t)); };
    // Takes base, left and right, and stores two sides and one base, each an archive entry
    // pointing at a stored blob.
    const auto conflicto = [&](std::string_view b, std::string_view l, std::string_view r) {
      format::grafo::ValorConflictuado v;
      v.lados = {format::grafo::TerminoConflicto{TipoEntrada::Archivo, blob(l)},
                 format::grafo::TerminoConflicto{TipoEntrada::Archivo, blob(r)}};
      v.bases = {format::grafo::TerminoConflicto{TipoEntrada::Archivo, blob(b)}};
      return *repo.objetos.put({v.serializar(), {}});
    };
    const auto raiz = *repo.objetos.put(*format::grafo::objeto_arbol(
        {{"main.rs", TipoEntrada::Conflictuado,
          conflicto("fn f() -> i32 {\n    g(1)\n}\n", "fn f() -> i32 {\n    g(2)\n}\n", "fn f() -> i32 {\n    g(3)\n}\n")},
         {"notas.txt", TipoEntrada::Conflictuado, conflicto("a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n")}}));
    auto c = dorsk_commit::commit::Commit::nuevo(par.clave_publica(), {}, raiz, "fusión", 1);
    // The signature covers c.id(), so `c` must not change between the two.
    const auto id = *repo.commits.put({c, par.sign(c.id())});
    ASSERT_TRUE(repo.refs.fijar_rama("principal", id).ok());
    ASSERT_TRUE(repo.refs.fijar_cabeza("principal").ok());
    // The program below sees only what is on disk, so the branch, the head and this flush all come
    // before the block ends.
    ASSERT_TRUE(repo.flush().ok());
  }
  const std::filesystem::path fuera = dir / "fuera";
  std::string tip = correr("resolver " + h);
  // Removes the line feed, which would otherwise split the next shell command in two.
  tip.pop_back();
  correr("sacar " + h + " " + tip + " " + fuera.string());
  const std::string main_rs = base::prueba::leer_todo(fuera / "main.rs");
  // The block covers only the line that differs; the function's first and last lines stay outside
  // it.
  EXPECT_EQ(main_rs,
            "fn f() -> i32 {\n<<<<<<< izquierda\n    g(2)\n||||||| base\n    g(1)\n=======\n    g(3)\n>>>>>>> derecha\n}\n");
  EXPECT_TRUE(dorsk_store::merge_arbol::tiene_marcas_de_conflicto(main_rs));
  // Recorded as a conflict, yet written out merged and without marks, because the two changes do
  // not touch.
  EXPECT_EQ(base::prueba::leer_todo(fuera / "notas.txt"), "A\nb\nC\n");

  commit(fuera.string(), 1);
  // The error must name the file that holds the block. It is read here because the next commit
  // overwrites `err`.
  EXPECT_NE(base::prueba::leer_todo(dir / "err").find("main.rs"), std::string::npos);
  base::prueba::escribir(fuera / "main.rs", "fn f() -> i32 {\n    g(5)\n}\n");
  // The same folder is accepted once the marked text is replaced, with nothing else done to clear
  // the conflict.
  EXPECT_EQ(commit(fuera.string()).size(), 5u);
}

}  // namespace
