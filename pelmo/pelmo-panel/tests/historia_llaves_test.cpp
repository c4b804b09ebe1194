// The users' signing keys: made at the first sign-in, opened at the next, never destroyed, and
// dropped with the session however it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "historia_prueba.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
// The fixture gives this same password to ana and beto; it is needed here for the one test that
// calls abrir_llave without going through the sign-in form.
constexpr std::string_view kClave = prueba::kClaveHistoria;

// Keys are watched from three sides: llave_de for what the panel holds in memory, the files under
// llaves_, and the petnames in the history repository. SetUp prepares the history but leaves
// llaves_ absent, so whatever appears there comes from a sign-in.
class Llaves : public prueba::ConHistoria {
 protected:
  // The qualified call is needed: this one-argument overload hides the inherited three-argument
  // one, so an unqualified call would not compile.
  void poner_clave(std::string_view clave) { ConHistoria::poner_clave("ana", auth::Rol::Admin, clave); }
  // A repository that won't open, petnames that won't load and a key without a name all give
  // nullopt, so a comparison with an expected name fails in each case. The repository is a local,
  // so its hold ends on return.
  std::optional<std::string> nombre_en_historia(const dorsk_core::identity::ClavePublica& clave) {
    auto repo = historia::abrir_repo(h_);
    if (!repo) return std::nullopt;
    auto nombres = repo->petnames.load();
    if (!nombres) return std::nullopt;
    auto n = nombres->nombre_de(clave);
    // Copied into a string of its own because `nombres` is destroyed on return.
    return n ? std::optional<std::string>(*n) : std::nullopt;
  }
  static mode_t modo(const fs::path& ruta) {
    // Zeroed first, so a path that stat cannot find gives mode 0, which matches none of the
    // expected modes.
    struct stat st {};
    ::stat(ruta.c_str(), &st);
    // The mask drops the file type bits: a regular file with st_mode 0100600 compares as 0600.
    return st.st_mode & 07777;
  }
};

TEST_F(Llaves, TheFirstSignInMakesTheKeyAndTheNextOpensIt) {
  auto p = panel();
  const auto [token, s] = entrar(p);
  const auto par = p->llave_de(s);
  ASSERT_NE(par, nullptr);
  EXPECT_EQ(modo(llaves_), 0700u);
  EXPECT_EQ(modo(llaves_ / "ana.key"), 0600u);
  EXPECT_EQ(fs::file_size(llaves_ / "ana.key"), 85u);
  EXPECT_EQ(modo(llaves_ / "ana.pub"), 0600u);
  const std::string hex = ::base::hex(par->clave_publica());
  EXPECT_EQ(leer(llaves_ / "ana.pub"), hex + "\n");
  EXPECT_TRUE(historia::llave_listada(llaves_, "ana", hex));
  EXPECT_FALSE(historia::llave_listada(llaves_, "beto", hex));
  EXPECT_EQ(nombre_en_historia(par->clave_publica()), "ana");

  // Read before the second sign-in, so the later comparison shows that opening a key leaves its
  // file byte for byte as it was.
  const std::string archivo = leer(llaves_ / "ana.key");
  const auto [token2, s2] = entrar(p);
  const auto otra = p->llave_de(s2);
  ASSERT_NE(otra, nullptr);
  EXPECT_EQ(otra->clave_publica(), par->clave_publica());
  EXPECT_EQ(leer(llaves_ / "ana.key"), archivo);
  EXPECT_EQ(leer(llaves_ / "ana.pub"), hex + "\n");
  // clave_de joins the user with the session's creation time, so two sessions of ana hold their
  // keys under separate entries.
  EXPECT_NE(historia::clave_de(s), historia::clave_de(s2));
}

// users.toml is rewritten while the panel runs, and the same panel then accepts the new password.
// The stored key was sealed under the old one, so this sign-in sets that file aside and makes a
// new key.
TEST_F(Llaves, ANewPasswordKeepsTheOldFileAndNamesTheNewKeySecond) {
  auto p = panel();
  const auto vieja = p->llave_de(entrar(p).second);
  ASSERT_NE(vieja, nullptr);
  const std::string sellada = leer(llaves_ / "ana.key");
  poner_clave("otra-contrasena-larga");
  const auto nueva = p->llave_de(entrar(p, "ana", "otra-contrasena-larga").second);
  ASSERT_NE(nueva, nullptr);
  EXPECT_NE(nueva->clave_publica(), vieja->clave_publica());
  // The old key keeps the name "ana", so the new one takes the next free form, "ana (2)". Commits
  // signed before the change still show their author.
  EXPECT_EQ(nombre_en_historia(nueva->clave_publica()), "ana (2)");
  EXPECT_EQ(nombre_en_historia(vieja->clave_publica()), "ana");
  std::vector<fs::path> apartadas;
  // The middle of the set-aside name is left open; the prefix ends in a dot so that the new
  // "ana.key" itself does not match.
  for (const auto& e : fs::directory_iterator(llaves_))
    if (e.path().filename().string().starts_with("ana.key.") && e.path().extension() == ".old") apartadas.push_back(e);
  ASSERT_EQ(apartadas.size(), 1u);
  EXPECT_EQ(leer(apartadas[0]), sellada);
  // The public list grows with the new key instead of being replaced by it.
  EXPECT_TRUE(historia::llave_listada(llaves_, "ana", ::base::hex(vieja->clave_publica())));
  EXPECT_TRUE(historia::llave_listada(llaves_, "ana", ::base::hex(nueva->clave_publica())));
}

TEST_F(Llaves, FailuresLeaveTheSessionKeylessAndTheFilesAsTheyWere) {
  // `preparar` receives the key folder's path and puts an obstacle there; `linea` is how the
  // stderr line must begin.
  struct Caso {
    std::string nombre;
    std::function<void(const fs::path&)> preparar;
    std::string linea;
  };
  // A plain file in place of the folder makes the save fail. A directory named ana.key makes the
  // read fail, and its child keeps a simple remove or rename from clearing it away. The second
  // line stops at ": " because a reason follows it.
  const std::vector<Caso> casos = {
      {"the key folder cannot be made",
       [](const fs::path& k) { ::base::prueba::escribir(k, "un archivo\n"); },
       "pelmo: no pude guardar la llave de ana en " + (llaves_ / "ana.key").string() + "\n"},
      {"the key file cannot be read",
       [](const fs::path& k) { fs::create_directories(k / "ana.key" / "dentro"); },
       "pelmo: no pude leer la llave de ana en " + (llaves_ / "ana.key").string() + ": "},
  };
  for (const Caso& c : casos) {
    // The first case leaves a regular file where the second has to create directories.
    fs::remove_all(llaves_);
    c.preparar(llaves_);
    auto p = panel();
    ::testing::internal::CaptureStderr();
    const auto s = entrar(p).second;  // the sign-in itself goes on
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p->llave_de(s), nullptr) << c.nombre;
    EXPECT_TRUE(err.starts_with(c.linea)) << c.nombre << ": " << err;
    // One newline means one line for each failed sign-in, with no second message from a later
    // step.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.nombre << ": " << err;
  }
  // This looks at what the last case set up, so that case has to stay last: its obstacle must
  // survive the failed sign-in.
  EXPECT_TRUE(fs::is_directory(llaves_ / "ana.key" / "dentro"));
}

TEST_F(Llaves, ANameThatIsNoFileNameGetsNoKey) {
  // The explicit length 3 keeps the NUL inside the name; without it the view would end there and
  // be "a", an acceptable name.
  for (const std::string_view n : {std::string_view(), std::string_view("."), std::string_view(".."),
                                   std::string_view("a/b"), std::string_view("../x"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(historia::nombre_de_archivo(n)) << n;
  // Dots are refused as the whole name, not as a part of it; spaces and parentheses pass too.
  for (const std::string_view n : {"ana", ".ana", "a..b", "ana (2)"}) EXPECT_TRUE(historia::nombre_de_archivo(n)) << n;
  auto p = panel();
  // Built by hand, since the users file has no such user who could sign in.
  auth::Sesion s;
  s.usuario = "../fuera";
  ::testing::internal::CaptureStderr();
  p->abrir_llave(s, kClave);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(p->llave_de(s), nullptr);
  EXPECT_EQ(err, "pelmo: ../fuera: el nombre no sirve de archivo de llave; la sesión sigue sin llave\n");
  // With llaves_ at tmp_/keys, a name joined unchecked would give keys/../fuera.key, which is this
  // path.
  EXPECT_FALSE(fs::exists(tmp_ / "fuera.key"));
  // The name is judged before the folder is made, so a refused one leaves nothing on disk.
  EXPECT_FALSE(fs::exists(llaves_));
}

TEST_F(Llaves, TheKeyGoesWithTheSessionHoweverItEnds) {
  // `terminar` ends the session in one of the ways a session can go; `ociosa` is the idle limit of
  // the panel it runs on.
  struct Caso {
    std::string nombre;
    std::chrono::seconds ociosa;
    std::function<void(const std::shared_ptr<Panel>&, const std::string& token)> terminar;
  };
  // The 7200 seconds keep the idle limit out of the first two cases, so what drops the key there
  // is the ending itself.
  const std::vector<Caso> casos = {
      {"sign-out", std::chrono::seconds(7200),
       [](const std::shared_ptr<Panel>& p, const std::string& token) {
         const auto s = p->sesiones.ver(token);
         ASSERT_TRUE(s);
         const auto r = pedir(p, "POST", "/_/logout",
                              {{"cookie", "__Host-pelmo=" + token},
                               {"content-type", "application/x-www-form-urlencoded"}},
                              "csrf=" + s->csrf);
         EXPECT_EQ(r.estado, 303);
       }},
      {"the user's sessions closed", std::chrono::seconds(7200),
       [](const std::shared_ptr<Panel>& p, const std::string&) { p->sesiones.cerrar_de("ana"); }},
      {"idle past its limit, never presented again", std::chrono::seconds(2),
       [](const std::shared_ptr<Panel>& p, const std::string&) {
         // 2100 ms is just past the 2 s limit. The request that follows carries no cookie, so the
         // key has to go on a visit unrelated to its session.
         std::this_thread::sleep_for(std::chrono::milliseconds(2100));
         (void)pedir(p, "GET", "/_/login", {});
       }},
  };
  for (const Caso& c : casos) {
    auto p = panel(c.ociosa);
    const auto [token, s] = entrar(p);
    // A weak pointer does not keep the key alive. Not being expired here means that the panel
    // holds it.
    std::weak_ptr<const dorsk_core::identity::Keypair> llave = p->llave_de(s);
    ASSERT_FALSE(llave.expired()) << c.nombre;
    c.terminar(p, token);
    EXPECT_EQ(p->llave_de(s), nullptr) << c.nombre;
    // llave_de giving null shows that the entry is gone; this shows that the key object itself was
    // destroyed and that no other owner was left.
    EXPECT_TRUE(llave.expired()) << c.nombre;
  }
}

TEST_F(Llaves, ACommitInProgressKeepsItsKeyPastTheSignOut) {
  auto p = panel();
  const auto [token, s] = entrar(p);
  const auto en_uso = p->llave_de(s);
  // Stands for a sign-out that arrives while a commit still holds its own share of the key.
  p->soltar_llave(s);
  EXPECT_EQ(p->llave_de(s), nullptr);
  // The panel's share is gone and this one is the last, so the key is destroyed when the commit
  // lets go of it.
  EXPECT_EQ(en_uso.use_count(), 1);
}

TEST_F(Llaves, NoHistoryNoKeys) {
  // False leaves repo_historia unset in the configuration. Sign-in still works, but no key is made
  // and no folder appears.
  auto p = panel(std::chrono::seconds(7200), false);
  EXPECT_EQ(p->llave_de(entrar(p).second), nullptr);
  EXPECT_FALSE(fs::exists(llaves_));
}

}  // namespace
}  // namespace pelmo_panel
