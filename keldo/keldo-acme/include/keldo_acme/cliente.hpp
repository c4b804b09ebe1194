// The ACME client (RFC 8555) of one renewal pass: reads the directory, registers the account
// (or finds it), and orders a certificate for a list of names, proving each with an HTTP-01
// answer (through the serving state's `FichasAcme`) or a TLS-ALPN-01 certificate (through the
// set's challenge certificates), then installs it into the certificate set with origin "acme".
// Every failure is one text; nothing is retried but one "badNonce" rejection. Blocking: every
// call makes its requests one after another on the caller's thread.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_acme/http.hpp"
#include "keldo_acme/jws.hpp"
#include "keldo_red/estado.hpp"
#include "keldo_red/tls.hpp"

namespace keldo_acme::cliente {

enum class Desafio { Http01, TlsAlpn01 };
// "http-01" or "tls-alpn-01".
std::string_view tipo(Desafio d);

struct Respuesta {
  std::string cuerpo;
  std::optional<std::string> ubicacion;  // Location
};

class Cliente {
 public:
  // GETs the directory. Errors "directorio {url}: …", "directorio ilegible: …", and
  // "directorio: {status} {reason}: {detail or body}".
  static base::Resultado<Cliente, std::string> conectar(jws::Cuenta cuenta, std::shared_ptr<Http> http,
                                                        std::string_view url);

  // A directory member; error "el directorio no trae {nombre}".
  base::Resultado<std::string, std::string> url(std::string_view nombre) const;
  // Error "respuesta ilegible: …".
  static base::Resultado<nlohmann::json, std::string> json(std::string_view cuerpo);
  // The cached nonce, else one from a HEAD to newNonce.
  base::Resultado<std::string, std::string> nonce();
  // A signed POST (no `carga`: POST-as-GET); one retry after a "badNonce" 400; a status of 400
  // or more is "{url}: {status} {body}".
  base::Resultado<Respuesta, std::string> post(const std::string& url, const std::optional<nlohmann::json>& carga);
  // newAccount with the contact "mailto:{email}"; error "newAccount sin Location".
  base::Resultado<void, std::string> cuenta(const std::optional<std::string>& email);
  // Polls until "status" is one of `buenos` (the object) or of `malos` ("estado {s}: {error}"),
  // pausing between polls, at most 60 polls.
  base::Resultado<nlohmann::json, std::string> esperar(const std::string& url, const std::vector<std::string>& buenos,
                                                       const std::vector<std::string>& malos);
  // One order for `nombres`: proofs, a fresh P-256 key, finalize, download, install. Every
  // answer and challenge certificate it placed is gone when it returns, whatever the result.
  base::Resultado<void, std::string> obtener(const std::vector<std::string>& nombres, Desafio desafio,
                                             keldo_red::estado::FichasAcme& fichas,
                                             keldo_red::tls::Certificados& certificados);

  // The wait between polls, 2 s; tests shorten it.
  void pausa(std::chrono::milliseconds p) { pausa_ = p; }
  const std::optional<std::string>& cuenta_url() const { return cuenta_url_; }

 private:
  Cliente(jws::Cuenta cuenta, nlohmann::json directorio, std::shared_ptr<Http> http);
  base::Resultado<void, std::string> probar_y_emitir(const std::vector<std::string>& nombres, Desafio desafio,
                                                     const std::vector<std::string>& autorizaciones,
                                                     const std::string& pedido, const std::string& finalizar,
                                                     keldo_red::estado::FichasAcme& fichas,
                                                     keldo_red::tls::Certificados& certificados,
                                                     std::vector<std::pair<Desafio, std::string>>& puestos);

  jws::Cuenta cuenta_;
  std::optional<std::string> cuenta_url_;
  std::optional<std::string> nonce_;
  std::chrono::milliseconds pausa_{2000};
  nlohmann::json directorio_;
  std::shared_ptr<Http> http_;
};

// The TLS-ALPN-01 certificate (RFC 8737): self-signed, P-256, `nombre` as its one DNS name and
// the critical id-pe-acmeIdentifier holding SHA-256 of `autorizacion`.
base::Resultado<keldo_red::tls::Clave, std::string> certificado_alpn(std::string_view nombre,
                                                                     std::string_view autorizacion);

}  // namespace keldo_acme::cliente
