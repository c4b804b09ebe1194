#include "htpasswd/verificar.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using htpasswd::verificar;

// One line of a fixture made by a real tool: what it is, the right password, the stored hash.
struct Linea {
  std::string que, password, hash;
};

std::vector<Linea> leer_fixture(const std::string& nombre) {
  std::ifstream f(std::string(FIXTURES_DIR) + "/" + nombre);
  std::vector<Linea> lineas;
  for (std::string l; std::getline(f, l);) {
    const auto a = l.find('\t'), b = l.find('\t', a + 1);
    lineas.push_back({l.substr(0, a), l.substr(a + 1, b - a - 1), l.substr(b + 1)});
  }
  return lineas;
}

TEST(Verificar, HashesFromRealToolsVerifyOnlyTheirPassword) {
  const auto lineas = leer_fixture("buenos.tsv");
  ASSERT_EQ(lineas.size(), 21u);
  for (const Linea& l : lineas) {
    EXPECT_TRUE(verificar(l.hash, l.password)) << l.que;
    // Prepended, since bcrypt reads only the first 72 bytes.
    EXPECT_FALSE(verificar(l.hash, "x" + l.password)) << l.que;
    std::string un_bit = l.password.empty() ? " " : l.password;
    un_bit[0] ^= 0x01;
    EXPECT_FALSE(verificar(l.hash, un_bit)) << l.que;
    // Whitespace around the stored hash is the file's, not the hash's: ASCII and Unicode alike.
    EXPECT_TRUE(verificar(" \t" + l.hash + "\r\n", l.password)) << l.que;
    EXPECT_TRUE(verificar("\xc2\xa0" + l.hash + "\xe3\x80\x80", l.password)) << l.que;
  }
}

TEST(Verificar, RefusesWhatItDoesNotRecognise) {
  const auto lineas = leer_fixture("rechazados.tsv");
  ASSERT_EQ(lineas.size(), 25u);
  for (const Linea& l : lineas) EXPECT_FALSE(verificar(l.hash, l.password)) << l.que;
}

TEST(Verificar, CostsAtTheBoundsStillVerify) {
  const auto lineas = leer_fixture("al_limite.tsv");
  ASSERT_EQ(lineas.size(), 4u);
  for (const Linea& l : lineas) EXPECT_TRUE(verificar(l.hash, l.password)) << l.que;
}

TEST(Verificar, PasswordIsUsedByteForByte) {
  const std::string apr1 = "$apr1$abc$be6UX1uDPAkmbP7Dkll6M/";  // "con espacio "
  EXPECT_TRUE(verificar(apr1, "con espacio "));
  EXPECT_FALSE(verificar(apr1, "con espacio"));
  EXPECT_FALSE(verificar(apr1, " con espacio "));

  // bcrypt's library reads C strings: a NUL would cut the password to one that verifies.
  const std::string bcrypt = "$2a$05$BsDbkN3UI8eg8Xfwx2EjD.VfJXsVHtxB85HswtDLLLWCES/zwzOMm";  // "clave"
  EXPECT_TRUE(verificar(bcrypt, "clave"));
  EXPECT_FALSE(verificar(bcrypt, std::string("clave\0", 6)));
  EXPECT_FALSE(verificar(bcrypt, std::string("clave\0otra", 10)));
}

TEST(Verificar, MalformedStoredTextsAreFalseNotFailures) {
  for (const std::string& hash : std::vector<std::string>{
           "", " ", "$", "$6", "$6$", "$2b", "$2b$", "$2b$05", "$2b$05$", "$argon2", "$argon2id$",
           "$apr1$", "$apr1$$", "$apr1$abcdefgh",
           // A salt cut at 8 bytes inside "ñ" can never be rebuilt.
           "$apr1$abcdefg\xc3\xb1$Zgodk6tXdcLE/MoQivRV81",
           "$6$rounds=5000$",
           "$argon2id$v=19$m=64,t=1,p=1$$R7/z5Zf7zjHVz9w2YrJdFg",
           "$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHRzYWx0$",
           "$argon2id$v=19$m=64,t=1,p=1,keyid=abc$c2FsdHNhbHRzYWx0$R7/z5Zf7zjHVz9w2YrJdFg",
           "$argon2id$v=19$m=-64,t=1,p=1$c2FsdHNhbHRzYWx0$R7/z5Zf7zjHVz9w2YrJdFg",
           "$argon2id$v=19$m=64,t=0,p=1$c2FsdHNhbHRzYWx0$R7/z5Zf7zjHVz9w2YrJdFg",
           "$argon2id$v=18$m=64,t=1,p=1$c2FsdHNhbHRzYWx0$R7/z5Zf7zjHVz9w2YrJdFg",
           "$argon2x$v=19$m=64,t=1,p=1$c2FsdHNhbHRzYWx0$R7/z5Zf7zjHVz9w2YrJdFg",
           // The "clave" bcrypt hash cut or stretched by one character, or with a bad cost.
           "$2a$05$BsDbkN3UI8eg8Xfwx2EjD.VfJXsVHtxB85HswtDLLLWCES/zwzOM",
           "$2a$05$BsDbkN3UI8eg8Xfwx2EjD.VfJXsVHtxB85HswtDLLLWCES/zwzOMmm",
           "$2a$5$BsDbkN3UI8eg8Xfwx2EjD.VfJXsVHtxB85HswtDLLLWCES/zwzOMm",
           "$2a$03$BsDbkN3UI8eg8Xfwx2EjD.VfJXsVHtxB85HswtDLLLWCES/zwzOMm",
       }) {
    EXPECT_FALSE(verificar(hash, "clave")) << hash;
    EXPECT_FALSE(verificar(hash, "")) << hash;
  }
}

TEST(Verificar, SameSha512DigestWithAndWithoutTheDefaultRoundsField) {
  const std::string digest =
      "$dieciseisbytes16$ywtoKb5HZlMhDxOO3m2GQ.SbGOo.8HLN4NsZVg5ATnDikjDnGmqSsl0rDZ51DUCj4JanI7m0F5kYv9jItYXqo.";
  EXPECT_TRUE(verificar("$6" + digest, "clave"));
  EXPECT_TRUE(verificar("$6$rounds=5000" + digest, "clave"));
  EXPECT_FALSE(verificar("$6$rounds=5001" + digest, "clave"));
}

}  // namespace
