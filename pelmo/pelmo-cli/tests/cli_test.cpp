/*
 * Runs argument lists through the real command definition and checks both outcomes. An accepted
 * list goes through analizar and desde and ends as a Cmd, whose record is then read for values
 * given and defaults. A refused list is judged by its error kind, not its text. The last test maps
 * a path of command words to the key of its help description, with no parsing involved.
 */
#include "pelmo_cli/cli.hpp"

#include <gtest/gtest.h>

#include "pelmo_cli/ayuda.hpp"

namespace pelmo {
namespace {

// A refused list records a failure and yields an empty Cmd, so the caller's std::get may then
// throw if it asks for another alternative.
Cmd parse(std::vector<std::string> args) {
  static const foreign_cli::Comando def = definicion();
  args.insert(args.begin(), "pelmo");
  auto m = foreign_cli::analizar(def, args);
  EXPECT_TRUE(m) << (m ? "" : m.error().texto);
  return m ? desde(*m).cmd : Cmd{};
}

foreign_cli::TipoError error_de(std::vector<std::string> args) {
  static const foreign_cli::Comando def = definicion();
  args.insert(args.begin(), "pelmo");
  auto m = foreign_cli::analizar(def, args);
  EXPECT_FALSE(m);
  // If parsing wrongly succeeds there is no error to return; AyudaPedida stands in, a kind that no
  // case in the table expects.
  return m ? foreign_cli::TipoError::AyudaPedida : m.error().tipo;
}

TEST(PelmoCli, DefaultsAndRecords) {
  EXPECT_EQ(std::get<Check>(parse({"check"})).dir, ".");
  auto b = std::get<Build>(parse({"build"}));
  EXPECT_EQ(b.out, "public");
  EXPECT_FALSE(b.drafts);
  auto a = std::get<Absorb>(parse({"absorb-wordpress", "https://x", "d", "--wait-ms", "0"}));
  EXPECT_EQ(a.wait_ms, 0u);
  EXPECT_EQ(a.max_files, 20000u);
  auto p = std::get<Publish>(parse({"publish", "--tree", "t", "--key", "k"}));
  EXPECT_FALSE(p.control);
  EXPECT_EQ(p.note, "");
  EXPECT_EQ(std::get<Panel>(parse({"panel", "--users", "u", "--tree", "t", "--listen", "l"})).source, ".");
  auto r = std::get<Restore>(parse({"restore", "f", "--check"}));
  EXPECT_TRUE(r.check);
  EXPECT_FALSE(r.dir);
  auto s = std::get<Server>(parse({"server", "install", "--domain", "d"}));
  EXPECT_EQ(std::get<Server::Install>(s.verbo).admin, "admin");
}

TEST(PelmoCli, RelationsBetweenOptions) {
  using T = foreign_cli::TipoError;
  struct Caso { std::vector<std::string> args; T tipo; };
  // Restore needs exactly one of a folder and --check: both conflict, neither is incomplete. A -1
  // joined with = is a rejected value, while as a separate word it is an invalid one.
  for (const Caso& c : std::vector<Caso>{
           {{"absorb", "u"}, T::FaltaRequerido},
           {{"absorb", "u", "d", "--chrome", "c"}, T::FaltaRequerido},
           {{"restore", "f", "d", "--check"}, T::Conflicto},
           {{"restore", "f"}, T::FaltaRequerido},
           {{"backup", "s", "f", "--store", "x"}, T::FaltaRequerido},
           {{"backup", "s", "f", "--tree", "x"}, T::FaltaRequerido},
           {{"server", "install", "--domain", "d", "--production", "--acme-directory", "a"}, T::Conflicto},
           {{"absorb", "u", "d", "--max-files=-1"}, T::ValorRechazado},
           {{"absorb", "u", "d", "--max-files", "-1"}, T::ValorInvalido},
           {{"panel", "--users", "u", "--tree", "t"}, T::FaltaRequerido}}) {
    EXPECT_EQ(error_de(c.args), c.tipo) << c.args[0] << " " << c.args[1];
  }
}

TEST(Ayuda, DescriptionKeys) {
  struct Caso { std::vector<std::string> ruta; const char* clave; };
  // A leading help is dropped from the path, but help in last place describes itself, whatever
  // group precedes it.
  for (const Caso& c : std::vector<Caso>{{{}, "pelmo-help-cmd"},
                                         {{"help"}, "pelmo-help-cmd-help"},
                                         {{"server", "help"}, "pelmo-help-cmd-help"},
                                         {{"server", "install"}, "pelmo-help-cmd-server-install"},
                                         {{"help", "user", "add"}, "pelmo-help-cmd-user-add"}}) {
    EXPECT_EQ(ayuda::clave_cmd(c.ruta), c.clave);
  }
}

}  // namespace
}  // namespace pelmo
