// The ACME account key and what is made from it: the JWK that names the account, its RFC 7638
// thumbprint, key authorizations, and flattened JWS request bodies signed with ES256. Every
// JSON text here is compact with members in ascending name order, and every encoded value is
// base64url without padding.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace keldo_acme::jws {

// RFC 4648 §5 without padding.
std::string b64(base::VistaBytes bytes);

// An ECDSA P-256 key pair and the PKCS#8 DER document it came from. Immutable; not for two
// threads at once.
class Cuenta {
 public:
  // Error "no se pudo generar la clave".
  static base::Resultado<Cuenta, std::string> nueva();
  // Error "clave de cuenta: " and why the document was refused (another curve, not PKCS#8).
  static base::Resultado<Cuenta, std::string> de_pkcs8(base::VistaBytes der);

  Cuenta(Cuenta&&) noexcept;
  Cuenta& operator=(Cuenta&&) noexcept;
  ~Cuenta();

  const base::Bytes& pkcs8() const { return pkcs8_; }
  // {"crv":"P-256","kty":"EC","x":…,"y":…}
  nlohmann::json jwk() const;
  // base64url of SHA-256 of the compact JWK: 43 characters.
  std::string huella() const;
  // `ficha` "." thumbprint; the token is used as given.
  std::string autorizacion(std::string_view ficha) const;
  // The JWS body {"payload","protected","signature"}: "kid" when `cuenta_url` is given, else
  // "jwk"; no `carga` is POST-as-GET (an empty payload). Error "no se pudo firmar".
  base::Resultado<std::string, std::string> firmar(std::string_view url, std::string_view nonce,
                                                   const std::optional<std::string>& cuenta_url,
                                                   const std::optional<nlohmann::json>& carga) const;

 private:
  struct Clave;
  Cuenta(base::Bytes pkcs8, std::unique_ptr<Clave> clave);
  base::Bytes pkcs8_;
  std::unique_ptr<Clave> clave_;
  std::string x_, y_;  // base64url of the public point's coordinates
};

}  // namespace keldo_acme::jws
