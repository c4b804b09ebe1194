/*
 * Holds an ECDSA P-256 account key and signs ACME requests with it. Both ways in, nueva for a
 * fresh key and de_pkcs8 for a stored one, go through the checks of de_pkcs8, after which the
 * constructor encodes the public coordinates into x_ and y_ once. jwk exposes that public half,
 * huella hashes it, autorizacion joins the hash to a challenge token, and firmar produces the
 * signed JSON body.
 */
#include "keldo_acme/jws.hpp"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include "base/codificacion.hpp"
#include "openssl.hpp"

namespace keldo_acme::jws {

struct Cuenta::Clave {
  Pkey pkey;
};

std::string b64(base::VistaBytes bytes) { return base::base64url(bytes); }

namespace {

using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Liberador<PKCS8_PRIV_KEY_INFO_free>>;
using Bn = std::unique_ptr<BIGNUM, Liberador<BN_free>>;
using Firma = std::unique_ptr<ECDSA_SIG, Liberador<ECDSA_SIG_free>>;
using Md = std::unique_ptr<EVP_MD_CTX, Liberador<EVP_MD_CTX_free>>;

std::string b64(std::string_view texto) { return base::base64url(base::vista(texto)); }

// One coordinate of the public point, 32 big-endian bytes; empty when it cannot be read.
base::Bytes coordenada(EVP_PKEY* clave, const char* nombre) {
  BIGNUM* crudo = nullptr;
  if (EVP_PKEY_get_bn_param(clave, nombre, &crudo) != 1) return {};
  Bn bn(crudo);
  base::Bytes b(32);
  // Pads on the left: a coordinate that needs only 31 bytes gets one leading zero. The full width
  // is required in a JWK, and a shorter form would also change the hash made from it.
  if (BN_bn2binpad(bn.get(), b.data(), 32) != 32) return {};
  return b;
}

}  // namespace

Cuenta::Cuenta(base::Bytes pkcs8, std::unique_ptr<Clave> clave) : pkcs8_(std::move(pkcs8)), clave_(std::move(clave)) {
  x_ = jws::b64(coordenada(clave_->pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X));
  y_ = jws::b64(coordenada(clave_->pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y));
}
// Defaulted here, where Clave is complete, since unique_ptr needs the full type to destroy it.
Cuenta::Cuenta(Cuenta&&) noexcept = default;
Cuenta& Cuenta::operator=(Cuenta&&) noexcept = default;
Cuenta::~Cuenta() = default;

base::Resultado<Cuenta, std::string> Cuenta::nueva() {
  Pkey clave = clave_p256();
  P8 p8(clave ? EVP_PKEY2PKCS8(clave.get()) : nullptr);
  unsigned char* der = nullptr;
  const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : -1;
  if (n <= 0) {
    ERR_clear_error();
    return base::fallo(std::string("no se pudo generar la clave"));
  }
  base::Bytes bytes(der, der + n);
  OPENSSL_free(der);
  // The new key takes the same path as a stored one, so pkcs8_ holds bytes that de_pkcs8 has
  // already accepted.
  return de_pkcs8(bytes);
}

base::Resultado<Cuenta, std::string> Cuenta::de_pkcs8(base::VistaBytes der) {
  auto rechazo = [](std::string por) { return base::fallo("clave de cuenta: " + por); };
  const unsigned char* p = der.data();
  P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!p8) return rechazo("no es un documento PKCS#8 (" + error_openssl() + ")");
  // d2i moves p past what it read, so stopping short of the end reveals trailing bytes.
  if (p != der.data() + der.size()) return rechazo("bytes de más tras el documento PKCS#8");
  Pkey clave(EVP_PKCS82PKEY(p8.get()));
  if (!clave) return rechazo(error_openssl());
  char curva[64] = {};
  if (!EVP_PKEY_is_a(clave.get(), "EC") ||
      EVP_PKEY_get_utf8_string_param(clave.get(), OSSL_PKEY_PARAM_GROUP_NAME, curva, sizeof curva, nullptr) != 1 ||
      std::string_view(curva) != "prime256v1") {
    ERR_clear_error();
    return rechazo("no es una clave ECDSA P-256");
  }
  if (coordenada(clave.get(), OSSL_PKEY_PARAM_EC_PUB_X).empty())
    return rechazo("sin clave pública (" + error_openssl() + ")");
  return Cuenta(base::Bytes(der.begin(), der.end()), std::make_unique<Clave>(Clave{std::move(clave)}));
}

nlohmann::json Cuenta::jwk() const { return {{"crv", "P-256"}, {"kty", "EC"}, {"x", x_}, {"y", y_}}; }

std::string Cuenta::huella() const {
  // The hash is taken over the compact text with members in the order crv, kty, x, y. Another
  // member in jwk, or indentation, would change the result and break challenge answers.
  const std::string texto = jwk().dump();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), digest);
  return jws::b64(base::VistaBytes(digest, sizeof digest));
}

std::string Cuenta::autorizacion(std::string_view ficha) const { return std::string(ficha) + "." + huella(); }

base::Resultado<std::string, std::string> Cuenta::firmar(std::string_view url, std::string_view nonce,
                                                         const std::optional<std::string>& cuenta_url,
                                                         const std::optional<nlohmann::json>& carga) const {
  // nlohmann's objects keep their members sorted by name, which is the order asked for.
  nlohmann::json cabecera = {{"alg", "ES256"}, {"nonce", nonce}, {"url", url}};
  // With an account URL the server looks the key up by "kid"; without one, as when registering,
  // the full public key is sent.
  if (cuenta_url)
    cabecera["kid"] = *cuenta_url;
  else
    cabecera["jwk"] = jwk();
  const std::string protegido = b64(cabecera.dump());
  const std::string cuerpo = carga ? b64(carga->dump()) : std::string();
  const std::string entrada = protegido + "." + cuerpo;

  auto fallo = [] {
    ERR_clear_error();
    return base::fallo(std::string("no se pudo firmar"));
  };
  Md md(EVP_MD_CTX_new());
  size_t largo = 0;
  // The call with a null buffer only asks for the maximum size, 72 bytes for P-256. The second
  // call sets largo to the real length, which may be shorter, so the parsing below uses largo
  // rather than der.size().
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, clave_->pkey.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &largo, reinterpret_cast<const unsigned char*>(entrada.data()),
                     entrada.size()) != 1)
    return fallo();
  base::Bytes der(largo);
  if (EVP_DigestSign(md.get(), der.data(), &largo, reinterpret_cast<const unsigned char*>(entrada.data()),
                     entrada.size()) != 1)
    return fallo();
  // JWS wants r‖s at fixed width; OpenSSL gives a DER ECDSA-Sig-Value.
  const unsigned char* p = der.data();
  Firma firma(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(largo)));
  if (!firma) return fallo();
  base::Bytes rs(64);
  // r and s vary in length, so both are padded to 32 bytes: r fills positions 0 to 31 and s 32 to
  // 63.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(firma.get()), rs.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(firma.get()), rs.data() + 32, 32) != 32)
    return fallo();
  // payload and protected must be the same strings that went into entrada, or the signature would
  // not match.
  return nlohmann::json{{"payload", cuerpo}, {"protected", protegido}, {"signature", jws::b64(rs)}}.dump();
}

}  // namespace keldo_acme::jws
