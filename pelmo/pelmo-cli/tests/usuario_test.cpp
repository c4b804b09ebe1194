// `pelmo user add` through the program itself, the password piped to its standard input:
// what lands in the users file (checked by the password-file verifier), its mode, and the
// refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/prueba.hpp"
#include "htpasswd/verificar.hpp"
#include "pelmo_panel/auth.hpp"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// The command's exit code, and its standard output and error together.
base::prueba::Ejecucion agregar(const fs::path& usuarios, std::string_view nombre, std::string_view rol, std::string_view entrada) {
  // The password travels through a file and a shell redirect, so a carriage return, trailing
  // spaces or a missing line end reach the program byte for byte.
  const fs::path archivo = usuarios.parent_path() / "entrada";
  base::prueba::escribir(archivo, entrada);
  // The arguments enter the shell line unquoted, so names, roles and the path must hold no spaces
  // or shell characters.
  return base::prueba::ejecutar("LANGUAGE=en_US " + std::string(TEST_BIN_DIR) + "/pelmo user add " +
                                std::string(nombre) + " --role " + std::string(rol) + " --users " +
                                usuarios.string() + " < " + archivo.string() + " 2>&1");
}

// All four users go into one file, so every add after the first also has to read and keep what the
// earlier ones wrote.
TEST(UserAdd, StoresTheLineAsTypedWithoutItsLineEnd) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path usuarios = tmp / "users.toml";
  struct Caso {
    std::string_view nombre, rol, entrada, clave;
    pelmo_panel::auth::Rol esperado;
  };
  // One line feed or a CR LF pair is cut, spaces before it stay, and input without a line end is
  // taken whole. "ñañ4567890" is exactly ten characters, though twelve bytes.
  for (const Caso& c : std::initializer_list<Caso>{
           {"eva", "editor", "una clave larga\n", "una clave larga", pelmo_panel::auth::Rol::Editor},
           {"win", "author", "desde windows\r\n", "desde windows", pelmo_panel::auth::Rol::Autor},
           {"esp", "admin", "con espacios  \n", "con espacios  ", pelmo_panel::auth::Rol::Admin},
           {"utf", "author", "ñañ4567890", "ñañ4567890", pelmo_panel::auth::Rol::Autor},
       }) {
    const auto s = agregar(usuarios, c.nombre, c.rol, c.entrada);
    ASSERT_EQ(s.codigo, 0) << s.salida;
    // No line feed follows the prompt, so the result continues on the same line.
    EXPECT_EQ(s.salida, "password for " + std::string(c.nombre) + ": " + std::string(c.nombre) + " (" +
                           std::string(c.rol) + ") saved in " + usuarios.string() + "\n");
    auto leidos = pelmo_panel::auth::Usuarios::leer(usuarios);
    ASSERT_TRUE(leidos);
    const pelmo_panel::auth::Usuario* u = leidos->de_mut(c.nombre);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->role, c.esperado);
    EXPECT_TRUE(htpasswd::verificar(u->password, c.clave)) << c.nombre;
  }
  // Eva was the first one added, so this also shows that three later adds kept her entry.
  EXPECT_NE(base::prueba::leer_todo(usuarios).find("name = \"eva\"\nrole = \"editor\"\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(usuarios.c_str(), &st), 0);
  // The mask drops the file type and keeps the special bits, so 0600 means owner read and write
  // and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(UserAdd, RefusalsLeaveTheFileAsItWas) {
  base::prueba::CarpetaTemporal tmp;
  const fs::path usuarios = tmp / "users.toml";
  ASSERT_EQ(agregar(usuarios, "ana", "admin", "la clave de ana\n").codigo, 0);
  const std::string antes = base::prueba::leer_todo(usuarios);
  struct Caso {
    std::string_view rol, entrada, dice;
    int codigo;
  };
  // Nine "ñ" are eighteen bytes: a limit counted in bytes would let them through. A password
  // refusal exits with 1, an unknown role with 2.
  for (const Caso& c : std::initializer_list<Caso>{
           {"admin", "123456789\n", "pelmo: The password needs at least 10 characters.\n", 1},
           {"admin", "ñññññññññ", "pelmo: The password needs at least 10 characters.\n", 1},
           {"admin", "", "pelmo: The password needs at least 10 characters.\n", 1},
           {"boss", "una clave larga\n", "possible values: author, editor, admin", 2},
       }) {
    const auto s = agregar(usuarios, "ana", c.rol, c.entrada);
    EXPECT_EQ(s.codigo, c.codigo) << s.salida;
    EXPECT_NE(s.salida.find(c.dice), std::string::npos) << s.salida;
  }
  EXPECT_EQ(base::prueba::leer_todo(usuarios), antes);

  // This is valid TOML with a number where the name should be text, so the failure comes from the
  // field's type and not from the syntax.
  base::prueba::escribir(usuarios, "[[user]]\nname = 1\n");
  const auto roto = agregar(usuarios, "ana", "admin", "la clave de ana\n");
  EXPECT_EQ(roto.codigo, 1);
  EXPECT_NE(roto.salida.find("pelmo: " + usuarios.string() + ": invalid type"), std::string::npos) << roto.salida;
}

}  // namespace
}  // namespace pelmo
