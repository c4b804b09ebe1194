// The account key against an independent implementation: python3-cryptography computes the
// JWK and thumbprint from the same PKCS#8 document and verifies every signed body.
#include "keldo_acme/jws.hpp"

#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"

namespace keldo_acme::jws {
namespace {

std::string hex(const base::Bytes& b) { return base::hex(b); }

// JWK, thumbprint and, for each line of `cuerpos` ("URL|payload or -|account URL or -|JWS"),
// "ok" once python3 has verified the signature and the protected header's exact text.
std::string python(const Cuenta& c, const std::string& cuerpos = "") {
  base::prueba::CarpetaTemporal t;
  t.escribir("cuerpos", cuerpos);
  // The script builds the JWK text by hand because the thumbprint is a SHA-256 over those exact
  // bytes: members sorted, no spaces. Base64url goes without padding, so `d` puts it back: 86
  // characters need two "=". An ES256 signature is r and s as 32 bytes each, while the library
  // verifies the DER form, hence encode_dss_signature. The split stops after three bars, leaving
  // the JWS whole as the fourth field.
  const std::string guion = R"PY(
import base64, hashlib, json, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils
k = serialization.load_der_private_key(bytes.fromhex(sys.argv[1]), None)
n = k.public_key().public_numbers()
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
d = lambda s: base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))
jwk = '{"crv":"P-256","kty":"EC","x":"%s","y":"%s"}' % (b64(n.x.to_bytes(32, "big")), b64(n.y.to_bytes(32, "big")))
print(jwk)
print(b64(hashlib.sha256(jwk.encode()).digest()))
for line in open(sys.argv[2]).read().splitlines():
    url, payload, kid, body = line.split("|", 3)
    jws = json.loads(body)
    assert body == '{"payload":"%s","protected":"%s","signature":"%s"}' % (jws["payload"], jws["protected"], jws["signature"])
    key = '"kid":"%s"' % kid if kid != "-" else '"jwk":' + jwk
    assert d(jws["protected"]).decode() == '{"alg":"ES256",%s,"nonce":"N1","url":"%s"}' % (key, url), d(jws["protected"])
    assert jws["payload"] == ("" if payload == "-" else b64(payload.encode())), jws["payload"]
    sig = d(jws["signature"])
    assert len(sig) == 64 and len(jws["signature"]) == 86
    k.public_key().verify(utils.encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big")),
                          (jws["protected"] + "." + jws["payload"]).encode(), ec.ECDSA(hashes.SHA256()))
    print("ok")
)PY";
  t.escribir("g.py", guion);
  // The key travels as hex because the document is binary and a command-line argument cannot hold
  // a zero byte.
  auto e = base::prueba::ejecutar("/usr/bin/python3 " + (t / "g.py").string() + " " + hex(c.pkcs8()) + " " +
                                  (t / "cuerpos").string());
  // A failed assert ends python3 with a non-zero code, so one bad body fails the calling test
  // here.
  EXPECT_EQ(e.codigo, 0) << e.salida;
  return e.salida;
}

TEST(Cuenta, JwkAndThumbprintMatchAnIndependentComputation) {
  auto c = Cuenta::nueva();
  ASSERT_TRUE(c) << c.error();
  // dump() writes members sorted and without spaces, the same form the script builds, so plain
  // equality compares the exact text.
  const std::string esperado = c->jwk().dump() + "\n" + c->huella() + "\n";
  EXPECT_EQ(python(*c), esperado);
  // A SHA-256 is 256 bits at six bits a character: 42 full characters and one for the last four
  // bits.
  EXPECT_EQ(c->huella().size(), 43u);
  EXPECT_EQ(c->autorizacion("t0-K_en"), "t0-K_en." + c->huella());
  // The same document read back is the same account.
  auto otra = Cuenta::de_pkcs8(c->pkcs8());
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->huella(), c->huella());
}

TEST(Cuenta, EverySignedBodyVerifies) {
  auto c = Cuenta::nueva();
  ASSERT_TRUE(c);
  struct Caso {
    std::optional<nlohmann::json> carga;
    std::optional<std::string> kid;
  };
  std::string lineas;
  for (const Caso& caso : std::initializer_list<Caso>{
           {std::nullopt, std::nullopt},                                    // POST-as-GET with the JWK
           {nlohmann::json::object(), "https://a/cuenta/1"},                // "{}" is a payload, not none
           {nlohmann::json{{"z", 1}, {"a", {"x"}}}, "https://a/cuenta/1"},  // members sorted
       }) {
    // The nonce must stay "N1", since the script compares the whole protected header with a text
    // that contains it.
    auto firmado = c->firmar("https://a/b?c", "N1", caso.kid, caso.carga);
    ASSERT_TRUE(firmado);
    EXPECT_EQ(firmado->find(' '), std::string::npos);
    // "-" stands for no payload, which keeps it apart from the empty object, written as "{}".
    lineas += "https://a/b?c|" + (caso.carga ? caso.carga->dump() : "-") + "|" + caso.kid.value_or("-") + "|" +
              *firmado + "\n";
  }
  // One "ok" for each of the three bodies shows that none was skipped.
  EXPECT_EQ(python(*c, lineas), c->jwk().dump() + "\n" + c->huella() + "\nok\nok\nok\n");
  auto vacio = c->firmar("u", "n", std::nullopt, std::nullopt);
  auto objeto = c->firmar("u", "n", std::nullopt, nlohmann::json::object());
  EXPECT_EQ(nlohmann::json::parse(*vacio)["payload"], "");
  // "e30" is "{}" in base64url. An empty object must not collapse into the empty payload, which
  // ACME reads as a POST-as-GET.
  EXPECT_EQ(nlohmann::json::parse(*objeto)["payload"], "e30");
}

TEST(Cuenta, RefusesWhatIsNotAP256Pkcs8Document) {
  base::prueba::CarpetaTemporal t;
  auto e = base::prueba::ejecutar("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -outform DER -out " +
                                  (t / "p384.der").string() + " 2>&1");
  ASSERT_EQ(e.codigo, 0) << e.salida;
  const std::string p384 = base::prueba::leer_todo(t / "p384.der");
  // The first input is a well-formed key that only has the wrong curve, so parsing alone is not
  // enough to refuse it. The second gives its length because it ends in a zero byte, which a
  // string made from a plain literal would lose.
  for (const std::string& bytes : {p384, std::string("\x30\x03\x02\x01\x00", 5), std::string("no es una clave")}) {
    auto c = Cuenta::de_pkcs8(base::vista(bytes));
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().starts_with("clave de cuenta: ")) << c.error();
  }
}

}  // namespace
}  // namespace keldo_acme::jws
