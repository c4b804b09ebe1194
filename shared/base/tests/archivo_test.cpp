/*
 * Checks file replacement and bounded reading against real files in a temporary folder: modes,
 * links, error codes, special files, confinement to a folder and changes to several files at once.
 * GoogleTest builds a new fixture for each test, so the tests share no fixture state and can count
 * the entries of the folder. Failures are told apart by the errno value in the error's codigo.
 */
#include "base/archivo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/prueba.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

class ReemplazarArchivo : public ::testing::Test {
 protected:
  static std::string leer(const fs::path& p) { return prueba::leer_todo(p); }
  prueba::CarpetaTemporal carpeta_;
  // Refers to what carpeta_ returns, so it must stay declared after it: members are initialised in
  // declaration order.
  const fs::path& dir_ = carpeta_.ruta();
};

TEST_F(ReemplazarArchivo, WritesWithTheModeAndLeavesNoTemporary) {
  ::umask(022);
  fs::path clave = dir_ / "clave";
  ASSERT_TRUE(reemplazar_archivo(clave, "secreto", 0600));
  // The second write covers replacing an existing file, not just creating one.
  ASSERT_TRUE(reemplazar_archivo(clave, "otro secreto", 0600));
  EXPECT_EQ(leer(clave), "otro secreto");
  struct stat st;
  ASSERT_EQ(::stat(clave.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the target may be in the folder; a temporary left by either write would make the count
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A plain open with mode 0664 under umask 022 would give 0644, so this mode shows that the
  // requested bits are applied in full.
  ASSERT_TRUE(reemplazar_archivo(dir_ / "publico", "x", 0664));
  ASSERT_EQ(::stat((dir_ / "publico").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);  // not narrowed by the umask
}

// Writing through the link would change the target's text and leave the link in place; the three
// checks at the end rule out both.
TEST_F(ReemplazarArchivo, ReplacesASymlinkItselfNeverItsTarget) {
  fs::path fuera = dir_ / "fuera";
  std::ofstream(fuera) << "intacto";
  fs::create_symlink(fuera, dir_ / "enlace");
  ASSERT_TRUE(reemplazar_archivo(dir_ / "enlace", "nuevo"));
  EXPECT_EQ(leer(fuera), "intacto");
  EXPECT_FALSE(fs::is_symlink(dir_ / "enlace"));
  EXPECT_EQ(leer(dir_ / "enlace"), "nuevo");
}

TEST_F(ReemplazarArchivo, MissingFolderIsAnErrorThatNamesIt) {
  auto r = reemplazar_archivo(dir_ / "no" / "existe", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().codigo, ENOENT);
  EXPECT_NE(mensaje(r.error()).find("no se pudo crear"), std::string::npos);
}

TEST_F(ReemplazarArchivo, ReadsWholeFilesOrTheirErrno) {
  const std::string grande(100000, 'x');
  ASSERT_TRUE(reemplazar_archivo(dir_ / "grande", grande));
  auto leido = leer_archivo(dir_ / "grande");
  ASSERT_TRUE(leido);
  EXPECT_EQ(como_texto(*leido), grande);
  ASSERT_TRUE(reemplazar_archivo(dir_ / "vacio", ""));
  EXPECT_EQ(leer_archivo(dir_ / "vacio")->size(), 0u);
  EXPECT_EQ(leer_archivo(dir_ / "falta").error().codigo, ENOENT);
  // A folder must be reported as an error, not read as empty content.
  EXPECT_EQ(leer_archivo(dir_).error().codigo, EISDIR);
}

TEST_F(ReemplazarArchivo, ReadsOnlyRegularFilesUpToTheirBoundWithoutWaiting) {
  ASSERT_TRUE(reemplazar_archivo(dir_ / "diez", "0123456789"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that waited
  // would hang this test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // This device never reaches an end, so it has to be refused for its type and not after reading
  // it.
  fs::create_symlink("/dev/zero", dir_ / "cero");
  fs::create_symlink("diez", dir_ / "enlace");
  struct Caso {
    fs::path ruta;
    std::size_t tope;
    Enlaces enlaces;
    int codigo;  // 0: read whole
  };
  // The bound is inclusive: ten bytes fit a limit of 10, and a limit of 9 gives EFBIG. The row
  // with the largest possible limit shows that the device is refused even when size cannot be the
  // reason.
  for (const Caso& c : std::initializer_list<Caso>{
           {dir_ / "diez", 10, Enlaces::Seguir, 0},
           {dir_ / "diez", 9, Enlaces::Seguir, EFBIG},
           {dir_ / "enlace", 10, Enlaces::Seguir, 0},
           {dir_ / "enlace", 10, Enlaces::Rechazar, ELOOP},
           {dir_ / "fifo", 10, Enlaces::Seguir, EINVAL},  // a FIFO nobody writes: no wait
           {dir_ / "cero", 10, Enlaces::Seguir, EINVAL},
           {"/dev/zero", ~std::size_t{0}, Enlaces::Seguir, EINVAL},
           {dir_, 10, Enlaces::Seguir, EISDIR},
           {dir_ / "falta", 10, Enlaces::Seguir, ENOENT},
       }) {
    auto leido = leer_archivo_regular(c.ruta, c.tope, c.enlaces);
    if (c.codigo == 0) {
      ASSERT_TRUE(leido) << c.ruta;
      EXPECT_EQ(como_texto(*leido), "0123456789");
    } else {
      ASSERT_FALSE(leido) << c.ruta;
      EXPECT_EQ(leido.error().codigo, c.codigo) << c.ruta;
      // The error names the path as the caller gave it, not a resolved one.
      EXPECT_EQ(leido.error().ruta, c.ruta);
    }
  }
}

// A site folder's files are read only where they lie inside it: links are followed while they
// stay there, relative or absolute; a link out (to a file, through a folder, to a device) is
// EXDEV, and a FIFO inside is refused without waiting.
TEST_F(ReemplazarArchivo, ReadsBeneathAFolderNeverOutOfIt) {
  const fs::path sitio = dir_ / "sitio";
  fs::create_directories(sitio / "sub");
  fs::create_directories(dir_ / "fuera");
  ASSERT_TRUE(reemplazar_archivo(sitio / "sub" / "diez", "0123456789"));
  // Holds the same ten bytes as the inner file, so an escape would read successfully and fail the
  // test instead of passing as some other error.
  ASSERT_TRUE(reemplazar_archivo(dir_ / "fuera" / "shadow", "0123456789"));
  ASSERT_EQ(::mkfifo((sitio / "fifo").c_str(), 0600), 0);
  fs::create_symlink("sub/diez", sitio / "relativo");
  // The target is spelled with the folder's real path, so it still counts as inside if the
  // temporary folder is itself reached through a link.
  fs::create_symlink(fs::canonical(sitio) / "sub" / "diez", sitio / "absoluto");
  fs::create_directory_symlink("sub", sitio / "otra");
  fs::create_symlink(dir_ / "fuera" / "shadow", sitio / "shadow");
  // Resolved from sitio, ".." climbs to dir_, which is already outside.
  fs::create_symlink("../fuera/shadow", sitio / "sube");
  fs::create_directory_symlink(dir_ / "fuera", sitio / "media");
  fs::create_symlink("/dev/zero", sitio / "cero");
  struct Caso {
    fs::path ruta;
    std::size_t tope;
    int codigo;  // 0: read whole
  };
  // The rows separate confinement from the other checks. The link to the device gives EXDEV, not
  // the EINVAL its type would earn, because leaving the folder is what gets refused; the FIFO lies
  // inside, so its type decides. Paths that leave without any link, through ".." or by naming
  // another folder, are EXDEV as well.
  for (const Caso& c : std::initializer_list<Caso>{
           {sitio / "sub" / "diez", 10, 0},
           {sitio / "sub" / "diez", 9, EFBIG},
           {sitio / "relativo", 10, 0},
           {sitio / "absoluto", 10, 0},
           {sitio / "otra" / "diez", 10, 0},
           {sitio / "shadow", 10, EXDEV},
           {sitio / "sube", 10, EXDEV},
           {sitio / "media" / "shadow", 10, EXDEV},
           {sitio / "cero", ~std::size_t{0}, EXDEV},
           {sitio / "fifo", 10, EINVAL},
           {sitio / ".." / "fuera" / "shadow", 10, EXDEV},
           {dir_ / "fuera" / "shadow", 10, EXDEV},
           {sitio / "sub", 10, EISDIR},
           {sitio / "falta", 10, ENOENT},
       }) {
    auto leido = leer_archivo_debajo(sitio, c.ruta, c.tope);
    if (c.codigo == 0) {
      ASSERT_TRUE(leido) << c.ruta << ": " << mensaje(leido.error());
      EXPECT_EQ(como_texto(*leido), "0123456789");
    } else {
      ASSERT_FALSE(leido) << c.ruta;
      EXPECT_EQ(leido.error().codigo, c.codigo) << c.ruta;
    }
  }
}

TEST_F(ReemplazarArchivo, SeveralFilesChangeTogetherOrNotAtAll) {
  prueba::escribir(dir_ / "cert.pem", "viejo");
  const std::string nuevo = "nuevo", clave = "clave";
  // The second target cannot be written: the first keeps its old bytes and no temporary stays.
  const Reemplazo fallido[] = {{dir_ / "cert.pem", vista(nuevo)}, {dir_ / "no" / "clave.pem", vista(clave), 0600}};
  // The folder "no" does not exist, so the second file fails although the first could have been
  // replaced.
  ASSERT_FALSE(reemplazar_archivos(fallido));
  EXPECT_EQ(leer(dir_ / "cert.pem"), "viejo");
  // Only cert.pem remains, so the new content prepared for it was cleaned up as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // The same pair with a reachable second target, showing that the missing folder caused the
  // earlier failure.
  const Reemplazo par[] = {{dir_ / "cert.pem", vista(nuevo)}, {dir_ / "clave.pem", vista(clave), 0600}};
  ASSERT_TRUE(reemplazar_archivos(par));
  EXPECT_EQ(leer(dir_ / "cert.pem"), "nuevo");
  EXPECT_EQ(leer(dir_ / "clave.pem"), "clave");
  struct stat st {};
  // The mode belongs to each entry: 0600 is given for the key alone.
  ASSERT_EQ(::stat((dir_ / "clave.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace base
