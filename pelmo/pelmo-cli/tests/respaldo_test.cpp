// `pelmo backup` and `pelmo restore` end to end in en-US: every option, the printed lines,
// the restored folders compared with `diff -r`, modes, blobs named by their `b3sum`, and the
// panel command that runs on what was restored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_core/funcion.hpp"
#include "pelmo_cli/arranque.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_publicar/respaldo.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;
using base::prueba::ejecutar;

// Builds an installation in a temporary folder, backs it up, checks it and restores it, all
// through `principal` in the test process. The printed text of one step is reused to check the
// next: the section lines and root printed by `backup` must come back word for word from `--check`
// and from `restore`. The restored folders are then compared with the originals by outside
// programs and used to publish again. Other tests cover the smallest backup, damaged or foreign
// files, and a backup whose own texts are hostile to a terminal or shell.
class Respaldo : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("LANGUAGE", "en_US", 1); }
  void TearDown() override { ::unsetenv("LANGUAGE"); }
  static Final pelmo(std::vector<std::string> args) {
    args.insert(args.begin(), "pelmo");
    return principal(args);
  }
  std::string d(const char* rel) const { return (dir / rel).string(); }
  // Only the permission bits. The struct starts zeroed, so a failed `stat` gives 0, which matches
  // no mode expected here.
  static unsigned modo(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  base::prueba::CarpetaTemporal dir;
};

TEST_F(Respaldo, IdaYVueltaConTodasLasOpciones) {
  ASSERT_EQ(pelmo({"new", d("sitio")}).estado, 0);
  keldo_arbol::manifiesto::Semilla semilla;
  semilla.fill(5);
  base::prueba::escribir(d("semilla"), base::hex(semilla) + "\n");
  ::chmod(d("semilla").c_str(), 0600);
  ASSERT_EQ(pelmo({"publish", d("sitio"), "--tree", "t", "--key", d("semilla"), "--store", d("store")}).estado, 0);
  // The new post makes the second publish differ from the first, so the store has more than a
  // single publication behind it when it is backed up.
  dir.escribir("sitio/content/post/nueva.md", "+++\nslug = \"nueva\"\ntitle = \"N\"\ndate = 2026-02-02\n+++\nx\n");
  ASSERT_EQ(pelmo({"publish", d("sitio"), "--tree", "t", "--key", d("semilla"), "--store", d("store")}).estado, 0);
  // No option names `panel/keys`: the backup finds it beside the file given to `--users` and lists
  // it as its own section, `keys`.
  dir.escribir("panel/users.toml", "[ana]\n");
  dir.escribir("panel/keys/ana.key", "secreto");
  ::chmod(d("panel/keys/ana.key").c_str(), 0600);
  dir.escribir("estado.json", "{\"n\":1}");
  // Encoded by keldo's own function so that both files are well-formed key-value stores.
  keldo_core::funcion::Almacen kv{{{'n'}, {'4'}}};
  dir.escribir("forms.kv", base::como_texto(*keldo_core::funcion::codificar_almacen(kv)));
  dir.escribir("checkout.kv", base::como_texto(*keldo_core::funcion::codificar_almacen(kv)));
  dir.escribir("historia/a/b", "h");
  ::chmod(d("sitio/pelmo.toml").c_str(), 0640);

  Final b = pelmo({"backup", d("sitio"), d("todo.bak"), "--users", d("panel/users.toml"), "--store", d("store"),
                   "--tree", "t", "--forms", d("forms.kv"), "--orders", d("checkout.kv"), "--orders-state",
                   d("estado.json"), "--history", d("historia"), "--key", d("semilla")});
  ASSERT_EQ(b.estado, 0) << b.error;
  EXPECT_EQ(b.error, "");
  std::smatch m;
  // Group 1 is the file count, 2 the size in MB, 3 the root. The 17 source files are what `pelmo
  // new` makes plus the post added above, so a change to the new-site template changes this
  // number.
  ASSERT_TRUE(std::regex_match(
      b.salida, m,
      std::regex("Backup in " + d("todo.bak") +
                 R"(: (\d+) files, (\d+\.\d) MB, in \d+\.\d s\.
  forms: 1 files, 1 KB
  history: 1 files, 1 KB
  keys: 1 files, 1 KB
  orders: 1 files, 1 KB
  orders-state: 1 files, 1 KB
  site-key: 1 files, 1 KB
  source: 17 files, \d+ KB
  store: \d+ files, \d+ KB
  users: 1 files, 1 KB
Backup root: ([0-9a-f]{64})
)")))
      << b.salida;
  const std::string raiz = m[3];

  Final c = pelmo({"restore", d("todo.bak"), "--check"});
  ASSERT_EQ(c.estado, 0) << c.error;
  // From the first newline on: the section lines and the root, without the opening sentence, which
  // differs between commands. Later `substr(1)` drops that leading newline.
  const std::string lineas = b.salida.substr(b.salida.find('\n'));
  EXPECT_EQ(c.salida, "The backup of ejemplo.org is sound: " + std::string(m[1]) + " files, " + std::string(m[2]) +
                          " MB, every piece and the root match." + lineas);

  Final r = pelmo({"restore", d("todo.bak"), d("vuelta")});
  ASSERT_EQ(r.estado, 0) << r.error;
  const std::string v = d("vuelta");
  EXPECT_TRUE(std::regex_search(r.salida, std::regex("^Restored in " + v + R"(: \d+ files, \d+\.\d MB, in \d+\.\d s\.\n)")))
      << r.salida;
  EXPECT_NE(r.salida.find(lineas.substr(1)), std::string::npos);
  // The suggested command carries an option for each restored part that the panel takes. The
  // orders state is restored too but has no option here.
  EXPECT_TRUE(r.salida.ends_with("To start the panel on what was restored:\n  pelmo panel --source " + v +
                                 "/source --users " + v + "/users.toml --store " + v + "/store --tree t --forms " + v +
                                 "/functions/forms.kv --orders " + v + "/functions/checkout.kv --history " + v +
                                 "/history --key " + v + "/site.key --listen 127.0.0.1:8041\n"
                                 "Form submissions and orders are in " + v +
                                 "/functions: merge them into keldo's functions directory with keldo stopped, or "
                                 "point keldo at that folder.\n"))
      << r.salida;

  // `diff -r` returns 0 only when both sides hold the same files with the same bytes, so missing
  // and extra files both fail. It does not compare modes, hence the separate checks below.
  for (const auto& [origen, destino] : std::vector<std::pair<std::string, std::string>>{
           {"sitio", "vuelta/source"}, {"store", "vuelta/store"}, {"historia", "vuelta/history"},
           {"panel/keys", "vuelta/keys"}}) {
    EXPECT_EQ(ejecutar("diff -r " + d(origen.c_str()) + " " + d(destino.c_str())).codigo, 0) << origen;
  }
  EXPECT_EQ(ejecutar("cmp " + d("panel/users.toml") + " " + d("vuelta/users.toml")).codigo, 0);
  EXPECT_EQ(ejecutar("cmp " + d("estado.json") + " " + d("vuelta/orders-state.json")).codigo, 0);
  EXPECT_EQ(ejecutar("cmp " + d("semilla") + " " + d("vuelta/site.key")).codigo, 0);
  EXPECT_EQ(modo(dir / "vuelta/source/pelmo.toml"), 0640u);
  EXPECT_EQ(modo(dir / "vuelta/keys/ana.key"), 0600u);
  EXPECT_EQ(modo(dir / "vuelta/site.key"), 0600u);
  // Every restored blob is named by the BLAKE3 of its bytes, as b3sum computes it.
  const auto sumas = ejecutar("cd " + v + "/store/blobs && for f in */*; do echo \"$(basename $f) $(b3sum --no-names $f)\"; done");
  ASSERT_EQ(sumas.codigo, 0);
  std::istringstream lineas_b3(sumas.salida);
  int blobs = 0;
  // Each line holds two words, the blob's file name and its computed sum. The count afterwards
  // keeps an empty listing from passing.
  for (std::string nombre, suma; lineas_b3 >> nombre >> suma; ++blobs) EXPECT_EQ(nombre, suma);
  EXPECT_GT(blobs, 5);
  EXPECT_NE(r.salida.find(raiz), std::string::npos);

  // The restored installation publishes again: the store and the seed came back whole.
  Final otra = pelmo({"publish", v + "/source", "--tree", "t", "--key", v + "/site.key", "--store", v + "/store"});
  EXPECT_EQ(otra.estado, 0) << otra.error;
  // "No changes" needs the restored source to produce the same tree that the restored store has as
  // current.
  EXPECT_TRUE(otra.salida.starts_with("no changes: t is still at ")) << otra.salida;
}

TEST_F(Respaldo, LineasMinimasYFallas) {
  dir.escribir("sitio/pelmo.toml", "name = \"S\"\nurl = \"https://s.example\"\n[[languages]]\ncode = \"es\"\n");
  Final b = pelmo({"backup", d("sitio"), d("s.bak")});
  ASSERT_EQ(b.estado, 0) << b.error;
  // The file is 63 bytes and still prints as 1 KB: small sizes do not show as 0.
  EXPECT_TRUE(b.salida.find("\n  source: 1 files, 1 KB\nBackup root: ") != std::string::npos) << b.salida;
  Final r = pelmo({"restore", d("s.bak"), d("r")});
  ASSERT_EQ(r.estado, 0) << r.error;
  // No users, no store, no functions: the bare command and no functions line.
  EXPECT_TRUE(r.salida.ends_with("\n  pelmo panel --source " + d("r") + "/source --listen 127.0.0.1:8041\n")) << r.salida;

  struct Caso {
    std::vector<std::string> args;
    std::string error;
  };
  std::string roto = base::prueba::leer_todo(dir / "s.bak");
  // Flips one bit of the very last byte; that is enough for the root to be reported as not
  // matching.
  roto.back() ^= 1;
  dir.escribir("roto.bak", roto);
  // The length is explicit because the text contains zero bytes: 13 for the heading with its
  // newline plus 4 for the version. Those four, lowest byte first, read as the 2 in the message.
  dir.escribir("v2.bak", std::string("PELMO-BACKUP\n\x02\x00\x00\x00", 17));
  // The first case relies on the folder `r` filled by the restore above. Each failure must print
  // its exact error and nothing on standard output.
  const std::vector<Caso> casos = {
      {{"restore", d("s.bak"), d("r")}, "pelmo: " + d("r") + " is not empty: restore into a new folder.\n"},
      {{"restore", d("roto.bak"), "--check"}, "pelmo: The backup root does not match: this is not the file that was written.\n"},
      {{"restore", d("v2.bak"), "--check"}, "pelmo: The backup is from a version this pelmo does not know (2).\n"},
      {{"restore", d("sitio/pelmo.toml"), "--check"}, "pelmo: That file is not a pelmo backup.\n"},
      {{"backup", d("sitio"), d("s.bak"), "--store", d("st"), "--tree", "nada"},
       "pelmo: The tree “nada” has nothing published in that store.\n"},
  };
  for (const Caso& c : casos) {
    Final f = pelmo(c.args);
    EXPECT_EQ(f.estado, 1) << c.args[1];
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.salida, "");
  }
  // Neither a folder nor --check: a usage error before anything runs.
  EXPECT_EQ(pelmo({"restore", d("s.bak")}).estado, 2);
}

// A backup chooses its host, tree name and record paths: they reach the terminal without
// control characters, and the suggested command quotes every word, so pasting it runs
// nothing the backup chose.
TEST_F(Respaldo, TextsOfTheBackupReachTheTerminalInert) {
  struct Caso {
    std::string_view texto, palabra;
  };
  // Plain path characters need no quotes, while an empty word does. An inner quote closes the
  // quoting, is escaped and reopens it: it's becomes 'it'\''s'. ESC and BEL each turn into U+FFFD.
  // The literals are split before "b" because a hex escape would otherwise swallow that letter.
  for (const Caso& c : std::initializer_list<Caso>{{"/srv/a-b_c/site.key", "/srv/a-b_c/site.key"},
                                                   {"", "''"},
                                                   {"t; touch pwned", "'t; touch pwned'"},
                                                   {"it's", "'it'\\''s'"},
                                                   {"$(id)`id`", "'$(id)`id`'"},
                                                   {"a\x1b]0;x\x07" "b", "'a\xEF\xBF\xBD]0;x\xEF\xBF\xBD" "b'"},
                                                   {"caf\xC3\xA9", "'caf\xC3\xA9'"}})
    EXPECT_EQ(para_shell(c.texto), c.palabra) << c.texto;

  namespace pr = pelmo_publicar::respaldo;
  // Written directly with `Escritor`, so the host and the tree name can hold any bytes.
  pr::Meta meta;
  meta.host = "evil\x1b[2J.org";
  meta.arbol = "t'; touch pwned";
  const fs::path f = dir / "hostil.bak";
  auto e = pr::Escritor::empezar(base::Descriptor(::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)), f, meta);
  ASSERT_TRUE(e);
  const std::string toml = "name = \"S\"\nurl = \"https://s.example\"\n[[languages]]\ncode = \"es\"\n";
  ASSERT_TRUE(e->registro("meta", "", 0644, meta.bytes()));
  ASSERT_TRUE(e->registro("source", "pelmo.toml", 0644, base::vista(toml)));
  // With a store in the backup, the suggested command includes `--store` and `--tree`, which is
  // how the hostile tree name gets into it.
  ASSERT_TRUE(e->registro("store", "sitios/" + *meta.arbol, 0644, base::vista(std::string("x"))));
  ASSERT_TRUE(e->terminar());

  Final c = pelmo({"restore", f.string(), "--check"});
  ASSERT_EQ(c.estado, 0) << c.error;
  EXPECT_TRUE(c.salida.starts_with("The backup of evil\xEF\xBF\xBD[2J.org is sound")) << c.salida;
  Final r = pelmo({"restore", f.string(), d("con espacio")});
  ASSERT_EQ(r.estado, 0) << r.error;
  // The opening quote is left unclosed on purpose: each use below adds the rest of the path and
  // then the closing quote.
  const std::string v = "'" + d("con espacio");
  EXPECT_TRUE(r.salida.ends_with("  pelmo panel --source " + v + "/source' --store " + v +
                                 "/store' --tree 't'\\''; touch pwned' --listen 127.0.0.1:8041\n"))
      << r.salida;
}

}  // namespace
}  // namespace pelmo
