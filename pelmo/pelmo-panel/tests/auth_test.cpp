// The users file: every TOML form it accepts, the faults it refuses, the exact text and mode
// it writes, the password rule, and hashes checked against independent Argon2 code (the
// password-file verifier and the `argon2` command).
#include "pelmo_panel/auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/prueba.hpp"
#include "htpasswd/verificar.hpp"
#include "lokia_localize/localize.hpp"

namespace pelmo_panel::auth {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;

// Every test gets its own fixture object, and so its own temporary folder, so a users file written
// by one test is not seen by another.
class Auth : public ::testing::Test {
 protected:
  // The refusal texts come through the localizer, and the password test compares one in English
  // word for word, so the locale is fixed before the body runs.
  void SetUp() override { ASSERT_TRUE(lokia_localize::set_locale("en-US").ok()); }

  // Goes through a real file because the reader takes a path. The name users.toml matters: the
  // refusal test expects each error to begin with that path.
  base::Resultado<Usuarios, std::string> leer_texto(std::string_view texto) {
    return Usuarios::leer(tmp_.escribir("users.toml", texto));
  }
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  // Since the struct starts zeroed, a path that cannot be examined gives 0, which does not equal
  // the expected 0600.
  static mode_t modo(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  CarpetaTemporal tmp_;
};

// A user may be a table with named fields or an array read by position as name, role, password and
// an optional revocation time. Both must give equal values.
TEST_F(Auth, ReadsEveryFormOfTheSameData) {
  const Usuario ana{"ana", Rol::Admin, "$argon2id$x", std::nullopt};
  const Usuario beto{"beto", Rol::Autor, "h", 1700000000123};
  struct Caso {
    std::string_view texto;
    std::vector<Usuario> esperado;
  };
  // No text and a text without `user` both mean no users. An unknown field such as `extra` is
  // ignored, an absent revocation time stays nullopt, and two users of one name are both kept in
  // file order.
  for (const Caso& c : std::initializer_list<Caso>{
           {"", {}},
           {"other = 1\n[misc]\nx = 2\n", {}},
           {"[[user]]\nname = \"ana\"\nrole = \"admin\"\npassword = \"$argon2id$x\"\nextra = true\n", {ana}},
           {"user = [{ name = \"ana\", role = \"admin\", password = \"$argon2id$x\" },\n"
            "        [\"beto\", \"author\", \"h\", 1700000000123]]\n",
            {ana, beto}},
           {"user = [[\"ana\", \"admin\", \"$argon2id$x\"]]\n", {ana}},
           {"[[user]]\nname = \"ana\"\nrole = \"editor\"\npassword = \"1\"\n"
            "[[user]]\nname = \"ana\"\nrole = \"author\"\npassword = \"2\"\n",
            {{"ana", Rol::Editor, "1", std::nullopt}, {"ana", Rol::Autor, "2", std::nullopt}}},
       }) {
    auto leido = leer_texto(c.texto);
    ASSERT_TRUE(leido) << c.texto << "\n" << leido.error();
    // Compares whole users, order included, so a reader that merged or sorted names would fail on
    // the last case.
    EXPECT_EQ(leido->user, c.esperado) << c.texto;
  }
}

TEST_F(Auth, RefusesWhatIsNotAUsersFile) {
  struct Caso {
    std::string_view texto;
    std::string_view dice;
  };
  // Each case breaks one thing. Role names are case-sensitive, so `Admin` is unknown. The repeated
  // `name` sits on the third line of its text, which the message must report. An array of two
  // lacks the password, and -1 does not fit an unsigned time.
  for (const Caso& c : std::initializer_list<Caso>{
           {"[[user]]\nname = \"a\"\nrole = \"Admin\"\npassword = \"h\"\n", "unknown variant `Admin`"},
           {"[[user]]\nname = \"a\"\npassword = \"h\"\n", "missing field `role`"},
           {"[[user]]\nrole = \"admin\"\npassword = \"h\"\n", "missing field `name`"},
           {"[[user]]\nname = \"a\"\nname = \"b\"\nrole = \"admin\"\npassword = \"h\"\n", "TOML parse error at line 3"},
           {"[[user]]\nname = 7\nrole = \"admin\"\npassword = \"h\"\n", "invalid type: integer `7`, expected a string"},
           {"[[user]]\nname = \"a\"\nrole = \"admin\"\npassword = \"h\"\nrevoked_before = -1\n", "expected u64"},
           {"user = \"ana\"\n", "expected a sequence"},
           {"user = [[\"a\", \"admin\"]]\n", "invalid length 2"},
           {"name = \"unterminated\n", "TOML parse error at line 1"},
       }) {
    auto leido = leer_texto(c.texto);
    ASSERT_FALSE(leido) << c.texto;
    // The error starts with the full path, so whoever reads it knows which file to mend. The
    // reason after it is matched only as a fragment, leaving the rest of the wording free.
    EXPECT_TRUE(leido.error().starts_with((tmp_ / "users.toml").string() + ": ")) << leido.error();
    EXPECT_NE(leido.error().find(c.dice), std::string::npos) << leido.error();
  }
}

// Only absence counts as an empty list. A path that exists but cannot be read must fail, or a
// later write could replace users that were merely out of reach.
TEST_F(Auth, AMissingFileIsNoUsersAndAnUnreadableOneAnError) {
  auto vacio = Usuarios::leer(tmp_ / "none.toml");
  ASSERT_TRUE(vacio);
  EXPECT_TRUE(vacio->user.empty());
  // A directory gives a read failure that does not depend on permissions, so the test also holds
  // when run as root.
  fs::create_directory(tmp_ / "dir.toml");
  auto malo = Usuarios::leer(tmp_ / "dir.toml");
  ASSERT_FALSE(malo);
  EXPECT_EQ(malo.error(), (tmp_ / "dir.toml").string() + ": Is a directory");
}

TEST_F(Auth, WritesTheTablesInOrderWithMode0600AndReadsThemBack) {
  // The password holds a quote and a backslash to exercise TOML escaping, and the second name
  // holds a non-ASCII letter, which must come out as it is and not as an escape.
  Usuarios us{{{"ana", Rol::Admin, "$argon2id$v=19$a\"b\\c", std::nullopt}, {"béto", Rol::Editor, "h", 42}}};
  const fs::path ruta = tmp_ / "users.toml";
  // A file others could read, and a stale temporary beside it, change nothing of the result.
  base::prueba::escribir(ruta, "other = 1\n");
  ::chmod(ruta.c_str(), 0644);
  // Creating a file with mode 0600 does not change the mode of one that already exists. A leftover
  // temporary at 0644 would therefore pass its mode on to the result unless the writer deals with
  // it.
  base::prueba::escribir(tmp_ / "users.tmp", "");
  ::chmod((tmp_ / "users.tmp").c_str(), 0644);
  ASSERT_TRUE(us.escribir(ruta));
  // The old `other = 1` is gone: the file is written whole, not merged. A user without a
  // revocation time gets no such line, and one blank line separates the tables.
  EXPECT_EQ(base::prueba::leer_todo(ruta),
            "[[user]]\nname = \"ana\"\nrole = \"admin\"\npassword = \"$argon2id$v=19$a\\\"b\\\\c\"\n"
            "\n[[user]]\nname = \"béto\"\nrole = \"editor\"\npassword = \"h\"\nrevoked_before = 42\n");
  EXPECT_EQ(modo(ruta), 0600u);
  auto leido = Usuarios::leer(ruta);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->user, us.user);

  // An empty list still writes, leaving an empty file where two users stood. Skipping the write
  // would keep users that had been removed.
  ASSERT_TRUE(Usuarios{}.escribir(ruta));
  EXPECT_EQ(base::prueba::leer_todo(ruta), "");
  // The byte 0xFF cannot occur in UTF-8, so this name has no TOML form and the write is refused
  // with the file still empty. The extra parentheses keep the commas inside the braces from
  // splitting the macro's argument.
  EXPECT_FALSE((Usuarios{{{"\xff", Rol::Autor, "h", std::nullopt}}}.escribir(ruta)));
  EXPECT_EQ(base::prueba::leer_todo(ruta), "");
}

// Nine times ñ is 18 bytes and would pass a byte count of ten, but it is nine characters and must
// be refused.
TEST_F(Auth, PasswordsNeedTenCharactersNotBytes) {
  struct Caso {
    std::string_view clave;
    bool aceptada;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"123456789", false},
           {"1234567890", true},
           {"ñañ4567890", true},  // 10 characters, 13 bytes
           {"ñññññññññ", false},  // 9 characters, 18 bytes
           {"", false},
       }) {
    auto h = cifrar(c.clave);
    EXPECT_EQ(h.ok(), c.aceptada) << c.clave;
    if (!h) {
      EXPECT_EQ(h.error(), "The password needs at least 10 characters.");
    }
  }
}

TEST_F(Auth, HashesAreArgon2idPhcStringsThatOtherCodeVerifies) {
  auto h = cifrar("correct horse");
  ASSERT_TRUE(h);
  // Base64 without padding carries 6 bits a character, so 22 characters hold a 16-byte salt and 43
  // hold a 32-byte hash. The costs are matched literally, so changing them in the code means
  // changing them here and in the check of falso().
  EXPECT_TRUE(
      std::regex_match(*h, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << *h;
  EXPECT_TRUE(htpasswd::verificar(*h, "correct horse"));
  EXPECT_FALSE(htpasswd::verificar(*h, "correct horsE"));
  EXPECT_NE(*cifrar("correct horse"), *h);  // a fresh salt each time
  // The same costs as a real hash mean that checking a password against this one takes the same
  // work. The equal addresses show that it is a single stored string, not one hashed anew on each
  // call.
  EXPECT_TRUE(falso().starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(&falso(), &falso());
}

TEST_F(Auth, SignInChecksTheFirstUserOfTheName) {
  Usuarios us;
  // The order of insertion fixes the indexes used in the table below: 0 and 2 are the two of the
  // name ana, 1 is beto, 3 carla, 4 dora and 5 eva.
  ASSERT_TRUE(us.poner("ana", Rol::Editor, "first password"));
  ASSERT_TRUE(us.poner("beto", Rol::Autor, "beto's password"));
  // Pushed directly because poner would replace the ana already there instead of adding a second.
  us.user.push_back({"ana", Rol::Admin, *cifrar("second password"), std::nullopt});
  // The `argon2` command: m=65536 KiB, t=3, not this code's costs, still verifies.
  const auto otro = base::prueba::ejecutar("printf %s 'third password' | argon2 saltsaltsaltsalt -id -t 3 -m 16 -e");
  ASSERT_EQ(otro.codigo, 0);
  // The command ends its line with a newline, which is no part of the hash. With no newline, find
  // gives npos and the whole output is kept.
  std::string hash = otro.salida.substr(0, otro.salida.find('\n'));
  us.user.push_back({"carla", Rol::Autor, hash, std::nullopt});
  // Without its version field the hash means version 19.
  us.user.push_back({"dora", Rol::Autor, std::regex_replace(hash, std::regex(R"(v=19\$)"), ""), std::nullopt});
  // The stored text equals the password tried below, yet it is no Argon2 hash, so sign-in must
  // fail and not fall back to comparing plain text.
  us.user.push_back({"eva", Rol::Admin, "plain text password", std::nullopt});

  // The expected pointers point into us.user, so they are taken after the last push_back: a later
  // one could move the elements and leave them dangling.
  struct Caso {
    std::string_view nombre, clave;
    const Usuario* esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"ana", "first password", &us.user[0]},
           {"ana", "second password", nullptr},
           {"Ana", "first password", nullptr},
           {"beto", "beto's password", &us.user[1]},
           {"beto", "beto's passworD", nullptr},
           {"carla", "third password", &us.user[3]},
           {"dora", "third password", &us.user[4]},
           {"eva", "plain text password", nullptr},
           {"nadie", "first password", nullptr},
       }) {
    // Comparing addresses, not values, proves which entry matched. The second ana's password gives
    // nullptr because the search stops at the first entry of that name.
    EXPECT_EQ(us.verificar(c.nombre, c.clave), c.esperado) << c.nombre << " / " << c.clave;
  }
}

TEST_F(Auth, PutKeepsPlaceAndRevocationOrAppends) {
  // The 99 must survive the password change below, so that setting a password does not undo an
  // earlier revocation.
  Usuarios us{{{"ana", Rol::Autor, "viejo", 99}, {"beto", Rol::Autor, "h", std::nullopt}}};
  ASSERT_TRUE(us.poner("ana", Rol::Admin, "a new password"));
  ASSERT_EQ(us.user.size(), 2u);
  EXPECT_EQ(us.user[0].name, "ana");
  EXPECT_EQ(us.user[0].role, Rol::Admin);
  EXPECT_EQ(us.user[0].revoked_before, 99u);
  EXPECT_TRUE(htpasswd::verificar(us.user[0].password, "a new password"));
  ASSERT_TRUE(us.poner("carla", Rol::Editor, "a new password"));
  EXPECT_EQ(us.user.back().name, "carla");
  EXPECT_FALSE(us.user.back().revoked_before);
  // A copy of the whole list, so that the refused short password can be shown to have changed
  // neither the hash nor the role.
  auto antes = us.user;
  EXPECT_FALSE(us.poner("ana", Rol::Autor, "short"));
  EXPECT_EQ(us.user, antes);
  // The pointer leads into the list itself, so a change through it changes the stored user. Names
  // match by exact case.
  EXPECT_EQ(us.de_mut("beto"), &us.user[1]);
  EXPECT_EQ(us.de_mut("BETO"), nullptr);
}

TEST(AuthAyudas, RolesRandomTextAndClock) {
  for (Rol r : {Rol::Autor, Rol::Editor, Rol::Admin}) EXPECT_EQ(rol_de(nombre(r)), r);
  EXPECT_EQ(nombre(Rol::Autor), "author");
  EXPECT_FALSE(rol_de("Admin"));
  // The order of the roles carries meaning: a comparison can ask for at least a given role, so
  // reordering the enumerators would change the answer.
  EXPECT_LT(Rol::Autor, Rol::Editor);
  EXPECT_LT(Rol::Editor, Rol::Admin);
  // 64 hexadecimal digits stand for 32 bytes.
  const std::string a = aleatorio();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, aleatorio());
  const auto ms = ahora_ms();
  // The bound is a time in late 2023 counted in milliseconds. A clock in seconds would give about
  // a thousandth of it and fail.
  EXPECT_GT(ms, 1'700'000'000'000u);
  EXPECT_LE(ms, ahora_ms());
}

}  // namespace
}  // namespace pelmo_panel::auth
