/*
 * Checks the token and session lookups against fixed tables, then against random input. The
 * session tests share a fixture that stands in for the store with an in-memory map: a test writes
 * the account and session records as JSON text, then asks for the e-mail at a chosen time and
 * token. The last test skips the fixture and feeds random fragments straight to both functions.
 */
#include "keldo_funcion_accounts/accounts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "keldo_funcion_accounts/sha256.hpp"

namespace keldo_funcion_accounts {
namespace {

// Holds letters in both cases, so lowering it gives a different text with the same hex value.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF";

TEST(Sha256, KnownDigests) {
  // This pins hex as well: lowercase, and two digits even for small bytes, such as the 01 in the
  // second digest.
  EXPECT_EQ(hex(sha256::sha256(base::vista(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256::sha256(base::vista("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FichaDeCookies, FirstReaderCookieDecides) {
  const std::string h64(64, 'a');
  struct Caso {
    std::string cookies;
    std::optional<std::string> ficha;
  };
  // Blanks around a whole cookie are trimmed, as the third row shows, but none are allowed between
  // the name and the equals sign.
  for (const Caso& c : std::initializer_list<Caso>{
           {"a=1; __Host-lector=" + kToken, kToken},
           {"__Host-lector=" + kToken, kToken},
           {"  __Host-lector=" + kToken + "  ;b=2", kToken},
           {"a=1; __Host-lector =" + kToken, std::nullopt},       // a space before "=" is another name
           {"__host-lector=" + kToken, std::nullopt},             // case-sensitive name
           {"__Host-lector=" + kToken.substr(1), std::nullopt},   // 63 digits
           {"__Host-lector=" + kToken + "0", std::nullopt},       // 65 digits
           {"__Host-lector=" + std::string(63, 'a') + "g", std::nullopt},
           {"__Host-lector=zz; __Host-lector=" + kToken, std::nullopt},  // a malformed first hides the second
           {"__Host-lector=" + h64 + "; __Host-lector=" + kToken, h64},
           {"__Host-lector; x=" + kToken, std::nullopt},          // no "=": skipped
           {"", std::nullopt},
       }) {
    EXPECT_EQ(ficha_de_cookies(c.cookies), c.ficha) << c.cookies;
  }
}

class EmailDeSesion : public ::testing::Test {
 protected:
  static constexpr std::int64_t kAhora = 1'750'000'000'000;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> kv;

  // Stored under the hash of kToken, whichever token email() asks about later.
  void sesion(const std::string& json) { kv["sesion/" + hex(sha256::sha256(base::vista(kToken)))] = json; }
  std::optional<std::string> email(std::int64_t ahora = kAhora, std::string_view token = kToken) const {
    return email_de_sesion(
        [&](std::string_view k) -> std::optional<std::string> {
          const auto it = kv.find(k);
          if (it == kv.end()) return std::nullopt;
          return it->second;
        },
        token, ahora);
  }
};

TEST_F(EmailDeSesion, LimitsToTheMillisecond) {
  kv["cuenta/ana@example.org"] = R"({"gen":3})";
  // At the edges the other time is kept well inside its limit, so a single limit decides. kAhora
  // less 30 days is 1'747'408'000'000: a visto of that value is refused, and one a millisecond
  // later still passes.
  const auto con = [&](std::int64_t creada, std::int64_t visto) {
    sesion(R"({"email":"ana@example.org","gen":3,"creada":)" + std::to_string(creada) + R"(,"visto":)" +
           std::to_string(visto) + "}");
    return email();
  };
  EXPECT_EQ(con(kAhora - 1000, kAhora - 1000), "ana@example.org");
  EXPECT_EQ(con(kAhora - 1000, kAhora - kVidaDesdeVisto + 1), "ana@example.org");
  EXPECT_EQ(con(kAhora - 1000, kAhora - kVidaDesdeVisto), std::nullopt);  // seen 30 days ago to the ms
  EXPECT_EQ(con(kAhora - kVidaDesdeCreada + 1, kAhora - 60000), "ana@example.org");
  EXPECT_EQ(con(kAhora - kVidaDesdeCreada, kAhora - 60000), std::nullopt);  // created 90 days ago
  EXPECT_EQ(con(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()),
            "ana@example.org");  // no overflow on the way
}

TEST_F(EmailDeSesion, RecordsMustHoldTogether) {
  // Starts with a comma, so rows splice it after their own fields and then close the object. Both
  // times are 5 ms old, which leaves gen, the account or the e-mail to decide the rows that use
  // it.
  const std::string t = ",\"creada\":" + std::to_string(kAhora - 5) + ",\"visto\":" + std::to_string(kAhora - 5);
  struct Caso {
    std::string sesion;
    // None leaves the account key out of the store, while an empty string stores an empty record;
    // both must refuse.
    std::optional<std::string> cuenta;
    bool valida;
    const char* por;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {R"({"email":"a@b")" + t + "}", "{}", true, "no gen on either side"},
           {R"({"email":"a@b","gen":1)" + t + "}", R"({"gen":1})", true, "equal gen"},
           {R"({"email":"a@b","gen":1)" + t + "}", R"({"gen":1.0})", false, "1 against 1.0"},
           {R"({"email":"a@b","gen":1)" + t + "}", R"({"gen":2})", false, "raised gen"},
           {R"({"email":"a@b","gen":null)" + t + "}", "{}", true, "null against missing"},
           {R"({"email":"a@b","gen":{"x":[1,"y"]})" + t + "}", R"({"gen":{"x":[1,"y"]}})", true, "nested"},
           {R"({"email":"a@b","gen":[1])" + t + "}", R"({"gen":[1.0]})", false, "nested fraction"},
           {R"({"email":"a@b","gen":-1)" + t + "}", R"({"gen":-1})", true, "negative"},
           {R"({"email":"a@b","creada":1.7e12,"visto":)" + std::to_string(kAhora) + "}", "{}", false, "creada 1.7e12"},
           {R"({"email":"a@b","creada":"1","visto":1})", "{}", false, "creada a text"},
           {R"({"email":"a@b","visto":)" + std::to_string(kAhora) + "}", "{}", false, "no creada"},
           {R"({"email":"a@b","creada":)" + std::to_string(kAhora) + "}", "{}", false, "no visto"},
           {R"({"email":"a@b")" + t + "}", std::nullopt, false, "no account"},
           {R"({"email":"a@b")" + t + "}", "", false, "empty account"},
           {R"({"email":"a@b")" + t + "}", "{", false, "account not JSON"},
           {R"({"email":7)" + t + "}", "{}", false, "email not a text"},
           {"", "{}", false, "empty session"},
           {"not json", "{}", false, "session not JSON"},
       }) {
    // The store lasts for the whole test, so without this the no-account row would find the
    // account left by the row before.
    kv.clear();
    sesion(c.sesion);
    if (c.cuenta) kv["cuenta/a@b"] = *c.cuenta;
    EXPECT_EQ(email().has_value(), c.valida) << c.por;
  }
}

TEST_F(EmailDeSesion, TokenIsHashedAsReceived) {
  kv["cuenta/a@b"] = "{}";
  sesion(R"({"email":"a@b","creada":)" + std::to_string(kAhora) + R"(,"visto":)" + std::to_string(kAhora) + "}");
  // Shows that the records are good, so the refusal below comes from the token's changed letter
  // case.
  EXPECT_EQ(email(), "a@b");
  std::string minusculas = kToken;
  for (char& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(email(kAhora, minusculas), std::nullopt);
}

}  // namespace
}  // namespace keldo_funcion_accounts

namespace keldo_funcion_accounts {
namespace {

// Random cookie texts and records: every answer is a well-formed token or none, and nothing
// reads outside its input (the sanitizer build watches).
TEST(Azar, CookiesAndRecords) {
  // The seed is fixed, so a failure can be repeated with the same standard library.
  std::mt19937 g(20261214);
  // Fragments of cookies and records are mixed with awkward values: a byte that isn't valid UTF-8,
  // 1e400 beyond a double's range and an integer beyond 64 bits.
  const std::vector<std::string> piezas = {";", " ", "=", "__Host-lector", "a", "F", "0", "\t", "\xff", kToken,
                                           "{", "}", "\"email\"", ":", ",", "\"a@b\"", "\"creada\"", "\"visto\"",
                                           "\"gen\"", "1", "-1", "1e400", "1.0", "null", "[", "]", "99999999999999999999"};
  // Joins from 0 to n pieces. A session record with email, creada and visto takes 13, punctuation
  // included, so the 16 used below leaves room for one.
  const auto azar = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = std::uniform_int_distribution<std::size_t>(0, n)(g); i > 0; --i)
      t += piezas[std::uniform_int_distribution<std::size_t>(0, piezas.size() - 1)(g)];
    return t;
  };
  for (int i = 0; i < 5000; ++i) {
    if (const auto f = ficha_de_cookies(azar(12))) {
      EXPECT_EQ(f->size(), 64u);
    }
    const std::string sesion = azar(16), cuenta = azar(6);
    // The lookup answers by prefix alone, so whatever e-mail a session names finds the account
    // text. The time is drawn from the whole signed 64-bit range, negative values included.
    const auto e = email_de_sesion(
        [&](std::string_view k) -> std::optional<std::string> { return k.starts_with("sesion/") ? sesion : cuenta; },
        kToken, std::uniform_int_distribution<std::int64_t>(std::numeric_limits<std::int64_t>::min(),
                                                            std::numeric_limits<std::int64_t>::max())(g));
    if (e) {
      EXPECT_EQ(*e, "a@b");
    }
  }
}

}  // namespace
}  // namespace keldo_funcion_accounts
