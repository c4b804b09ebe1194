/*
 * Runs the ACME exchange that ends with a certificate installed for a list of names. conectar
 * fetches the directory and builds a Cliente, cuenta registers the account and keeps its URL, and
 * obtener, which fails until that URL is set, opens an order, has probar_y_emitir prove the names
 * and fetch the chain, and then withdraws the challenge answers. Signed requests go through post,
 * which spends the nonce held in nonce_ and stores the one from the reply, so consecutive calls on
 * a Cliente share that state. Failures travel back as text in a Resultado.
 */
#include "keldo_acme/cliente.hpp"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <condition_variable>
#include <mutex>

#include "http.hpp"
#include "openssl.hpp"

namespace keldo_acme::cliente {

namespace {

using Nombres = std::unique_ptr<GENERAL_NAMES, Liberador<GENERAL_NAMES_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Liberador<X509_EXTENSION_free>>;
using Octetos = std::unique_ptr<ASN1_OCTET_STRING, Liberador<ASN1_OCTET_STRING_free>>;
using Objeto = std::unique_ptr<ASN1_OBJECT, Liberador<ASN1_OBJECT_free>>;
using Pedido = std::unique_ptr<X509_REQ, Liberador<X509_REQ_free>>;
// The plain stack free would leave the elements behind; pop_free releases them along with the
// stack. It takes two arguments, hence this one-argument wrapper for Liberador.
void liberar_extensiones(STACK_OF(X509_EXTENSION) * s) { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }
using Extensiones = std::unique_ptr<STACK_OF(X509_EXTENSION), Liberador<liberar_extensiones>>;

// JSON text, or the parser's reason.
base::Resultado<nlohmann::json, std::string> analizar(std::string_view texto) {
  try {
    return nlohmann::json::parse(texto);
  } catch (const nlohmann::json::exception& e) {
    return base::fallo(std::string(e.what()));
  }
}

base::Fallo<std::string> fallo_openssl() { return base::fallo(error_openssl()); }

// subjectAltName with `nombres` as DNS names, built from values so no name is ever parsed as
// configuration text.
Extension nombres_alternativos(const std::vector<std::string>& nombres) {
  Nombres lista(GENERAL_NAMES_new());
  if (!lista) return nullptr;
  for (const auto& n : nombres) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* texto = ASN1_IA5STRING_new();
    if (!g || !texto || ASN1_STRING_set(texto, n.data(), static_cast<int>(n.size())) != 1) {
      GENERAL_NAME_free(g);
      ASN1_IA5STRING_free(texto);
      return nullptr;
    }
    // Ownership moves in two steps: g takes texto, then lista takes g, so freeing lista releases
    // the lot. Until then the failure branch above has to free both by hand.
    GENERAL_NAME_set0_value(g, GEN_DNS, texto);
    sk_GENERAL_NAME_push(lista.get(), g);
  }
  return Extension(X509V3_EXT_i2d(NID_subject_alt_name, 0, lista.get()));
}

// Writes the private key as unencrypted PEM, since no cipher is passed. An empty result means
// failure, which probar_y_emitir checks before installing anything.
std::string pem_clave(EVP_PKEY* clave) {
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_PrivateKey(b.get(), clave, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  return texto_bio(b.get());
}

std::string razon(long estado) {
  namespace http = boost::beast::http;
  const http::status s = http::int_to_status(static_cast<unsigned>(estado));
  return s == http::status::unknown ? "<unknown status code>" : std::string(http::obsolete_reason(s));
}

// A DER certificate signing request for `nombres` with an empty subject.
base::Resultado<base::Bytes, std::string> pedido_firma(const std::vector<std::string>& nombres, EVP_PKEY* clave) {
  Pedido req(X509_REQ_new());
  Extensiones ext(sk_X509_EXTENSION_new_null());
  Extension san = nombres_alternativos(nombres);
  if (!req || !ext || !san || X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_set_pubkey(req.get(), clave) != 1)
    return fallo_openssl();
  // release() hands san to the stack, whose deleter frees its elements; leaving it with both
  // owners would free it twice.
  sk_X509_EXTENSION_push(ext.get(), san.release());
  // The extensions go in before signing because the signature covers them. X509_REQ_sign returns
  // the signature's length, so success is a positive value, not 1.
  if (X509_REQ_add_extensions(req.get(), ext.get()) != 1 || X509_REQ_sign(req.get(), clave, EVP_sha256()) <= 0)
    return fallo_openssl();
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req.get(), &der);
  if (n <= 0) return fallo_openssl();
  base::Bytes bytes(der, der + n);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace

std::string_view tipo(Desafio d) { return d == Desafio::Http01 ? "http-01" : "tls-alpn-01"; }

Cliente::Cliente(jws::Cuenta cuenta, nlohmann::json directorio, std::shared_ptr<Http> http)
    : cuenta_(std::move(cuenta)), directorio_(std::move(directorio)), http_(std::move(http)) {}

base::Resultado<Cliente, std::string> Cliente::conectar(jws::Cuenta cuenta, std::shared_ptr<Http> http,
                                                        std::string_view url) {
  auto r = http->pedir(Http::Metodo::Get, std::string(url));
  if (!r) return base::fallo("directorio " + std::string(url) + ": " + r.error());
  // The body is parsed before the status is examined, because an error reply may carry a JSON
  // "detail" to quote. A body that is not JSON is reported as unreadable whatever the status.
  auto leido = analizar(r->cuerpo);
  if (!leido) return base::fallo("directorio ilegible: " + leido.error());
  nlohmann::json directorio = std::move(leido).valor();
  if (r->estado < 200 || r->estado > 299) {
    const auto detalle = directorio.is_object() ? directorio.find("detail") : directorio.end();
    const std::string texto =
        detalle != directorio.end() && detalle->is_string() ? detalle->get<std::string>() : r->cuerpo;
    return base::fallo("directorio: " + std::to_string(r->estado) + " " + razon(r->estado) + ": " + texto);
  }
  return Cliente(std::move(cuenta), std::move(directorio), std::move(http));
}

base::Resultado<std::string, std::string> Cliente::url(std::string_view nombre) const {
  // conectar accepts any JSON from a 2xx reply, so the shape is checked here; a directory that is
  // not an object and a missing or non-string entry give the same failure.
  if (directorio_.is_object())
    if (auto m = directorio_.find(nombre); m != directorio_.end() && m->is_string()) return m->get<std::string>();
  return base::fallo("el directorio no trae " + std::string(nombre));
}

base::Resultado<nlohmann::json, std::string> Cliente::json(std::string_view cuerpo) {
  auto leido = analizar(cuerpo);
  if (!leido) return base::fallo("respuesta ilegible: " + leido.error());
  return leido;
}

base::Resultado<std::string, std::string> Cliente::nonce() {
  // exchange empties nonce_ as it reads it, so a stored nonce is spent once. When none is stored,
  // a HEAD to newNonce fetches one, which is returned directly without being stored.
  if (nonce_) return std::exchange(nonce_, std::nullopt).value();
  auto nuevo = url("newNonce");
  if (!nuevo) return nuevo;
  auto r = http_->pedir(Http::Metodo::Head, *nuevo);
  if (!r) return base::fallo("newNonce: " + r.error());
  if (!r->nonce) return base::fallo(std::string("newNonce sin Replay-Nonce"));
  return *r->nonce;
}

// Signs carga and sends it to url. A nullopt carga becomes an empty payload, the form ACME uses to
// read a resource, whereas an empty JSON object is sent as a real payload.
base::Resultado<Respuesta, std::string> Cliente::post(const std::string& url,
                                                      const std::optional<nlohmann::json>& carga) {
  for (int intento = 0;; ++intento) {
    auto n = nonce();
    if (!n) return base::fallo(std::move(n).error());
    // Signing is inside the loop because the nonce is part of the signed header, so a retry needs
    // a new signature.
    auto jose = cuenta_.firmar(url, *n, cuenta_url_, carga);
    if (!jose) return base::fallo(std::move(jose).error());
    auto r = http_->pedir(Http::Metodo::Post, url, &*jose);
    if (!r) return base::fallo(url + ": " + r.error());
    // Stored before the status is looked at, since an error reply may also bring a nonce and the
    // retry below uses it. A reply without one clears nonce_, and the next pass asks newNonce.
    nonce_ = r->nonce;
    // Only the first attempt is repeated: a second badNonce reply arrives with intento == 1 and
    // falls through to the error below.
    if (r->estado == 400 && r->cuerpo.find("badNonce") != std::string::npos && intento == 0) continue;
    if (r->estado >= 400) return base::fallo(url + ": " + std::to_string(r->estado) + " " + r->cuerpo);
    return Respuesta{std::move(r->cuerpo), std::move(r->ubicacion)};
  }
}

base::Resultado<void, std::string> Cliente::cuenta(const std::optional<std::string>& email) {
  auto nueva = url("newAccount");
  if (!nueva) return base::fallo(std::move(nueva).error());
  nlohmann::json carga = {{"termsOfServiceAgreed", true}};
  if (email) carga["contact"] = {"mailto:" + *email};
  auto apartada = std::exchange(cuenta_url_, std::nullopt);  // newAccount is signed with the JWK
  auto r = post(*nueva, carga);
  if (!r) {
    // Puts the earlier account URL back, so a failed registration does not cost the Cliente the
    // account it had.
    cuenta_url_ = std::move(apartada);
    return base::fallo(std::move(r).error());
  }
  // The Location value is the account's URL, which later requests are signed with as "kid", so a
  // reply without it cannot be used.
  if (!r->ubicacion) return base::fallo(std::string("newAccount sin Location"));
  cuenta_url_ = r->ubicacion;
  return {};
}

// Polls url until its "status" is in buenos, which returns the object, or in malos, which fails.
// Other values, such as "pending" or "processing", lead to another poll after pausa_.
base::Resultado<nlohmann::json, std::string> Cliente::esperar(const std::string& url,
                                                              const std::vector<std::string>& buenos,
                                                              const std::vector<std::string>& malos) {
  constexpr int kConsultas = 60;
  std::mutex m;
  std::condition_variable_any cv;
  for (int consulta = 1;; ++consulta) {
    auto r = post(url, std::nullopt);
    if (!r) return base::fallo(std::move(r).error());
    auto objeto = json(r->cuerpo);
    if (!objeto) return objeto;
    const auto s = objeto->is_object() ? objeto->find("status") : objeto->end();
    const std::string estado = s != objeto->end() && s->is_string() ? s->get<std::string>() : "";
    if (std::find(buenos.begin(), buenos.end(), estado) != buenos.end()) return objeto;
    if (std::find(malos.begin(), malos.end(), estado) != malos.end()) {
      // The object's own "error" is preferred; otherwise the first challenge's is quoted, since an
      // authorization carries the reason inside its challenges. With neither, the message ends in
      // "null".
      nlohmann::json detalle = nullptr;
      if (objeto->contains("error")) {
        detalle = (*objeto)["error"];
      } else if (auto d = objeto->find("challenges"); d != objeto->end() && d->is_array() && !d->empty() &&
                                                      d->front().is_object() && d->front().contains("error")) {
        detalle = d->front()["error"];
      }
      return base::fallo("estado " + estado + ": " +
                         detalle.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    {  // the server stopping cuts the pause short; the next request then fails at once
      std::unique_lock l(m);
      // The predicate is constantly false, so a spurious wakeup does not end the pause; only the
      // timeout or a stop request does.
      cv.wait_for(l, http_->parada(), pausa_, [] { return false; });
    }
    // Bounds the wait: the sixtieth undecided reply ends in failure, so a pausa_ of one second
    // would mean giving up after about a minute.
    if (consulta == kConsultas) return base::fallo(url + ": sin respuesta después de 60 consultas");
  }
}

base::Resultado<void, std::string> Cliente::obtener(const std::vector<std::string>& nombres, Desafio desafio,
                                                    keldo_red::estado::FichasAcme& fichas,
                                                    keldo_red::tls::Certificados& certificados) {
  if (!cuenta_url_) return base::fallo(std::string("sin cuenta: llamá a cuenta() primero"));
  auto nuevo = url("newOrder");
  if (!nuevo) return base::fallo(std::move(nuevo).error());
  nlohmann::json identificadores = nlohmann::json::array();
  for (const auto& n : nombres) identificadores.push_back({{"type", "dns"}, {"value", n}});
  auto r = post(*nuevo, nlohmann::json{{"identifiers", identificadores}});
  if (!r) return base::fallo(std::move(r).error());
  if (!r->ubicacion) return base::fallo(std::string("newOrder sin Location"));
  auto pedido = json(r->cuerpo);
  if (!pedido) return base::fallo(std::move(pedido).error());
  std::vector<std::string> autorizaciones;
  if (auto a = pedido->find("authorizations"); pedido->is_object() && a != pedido->end() && a->is_array())
    for (const auto& e : *a)
      if (e.is_string()) autorizaciones.push_back(e.get<std::string>());
  const auto f = pedido->is_object() ? pedido->find("finalize") : pedido->end();
  if (f == pedido->end() || !f->is_string()) return base::fallo(std::string("pedido sin finalize"));

  // puestos lives out here so that probar_y_emitir can return early and the loop below still knows
  // which answers to withdraw. A TLS entry is keyed by the domain name, an HTTP one by its token.
  std::vector<std::pair<Desafio, std::string>> puestos;
  auto hecho = probar_y_emitir(nombres, desafio, autorizaciones, *r->ubicacion, f->get<std::string>(), fichas,
                               certificados, puestos);
  for (const auto& [tipo, clave] : puestos) {
    if (tipo == Desafio::TlsAlpn01)
      certificados.quitar_desafio(clave);
    else
      fichas.quitar(clave);
  }
  return hecho;
}

// Proves the authorizations one after another, then requests and installs the certificate. An
// answer it places is recorded in puestos at once and left for obtener to remove, on success as
// well as failure.
base::Resultado<void, std::string> Cliente::probar_y_emitir(const std::vector<std::string>& nombres, Desafio desafio,
                                                            const std::vector<std::string>& autorizaciones,
                                                            const std::string& pedido, const std::string& finalizar,
                                                            keldo_red::estado::FichasAcme& fichas,
                                                            keldo_red::tls::Certificados& certificados,
                                                            std::vector<std::pair<Desafio, std::string>>& puestos) {
  auto texto = [](const nlohmann::json& o, const char* miembro) -> std::optional<std::string> {
    if (!o.is_object()) return std::nullopt;
    auto m = o.find(miembro);
    return m != o.end() && m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
  };
  for (const auto& au : autorizaciones) {
    auto r = post(au, std::nullopt);
    if (!r) return base::fallo(std::move(r).error());
    auto autorizacion = json(r->cuerpo);
    if (!autorizacion) return base::fallo(std::move(autorizacion).error());
    if (texto(*autorizacion, "status") == "valid") continue;
    std::string identificador;
    if (autorizacion->is_object() && autorizacion->contains("identifier"))
      identificador = texto((*autorizacion)["identifier"], "value").value_or("");
    const std::string_view buscado = tipo(desafio);
    // Points into autorizacion, which must stay alive and unchanged while elegido is used.
    const nlohmann::json* elegido = nullptr;
    if (auto d = autorizacion->is_object() ? autorizacion->find("challenges") : autorizacion->end();
        d != autorizacion->end() && d->is_array())
      for (const auto& c : *d)
        if (texto(c, "type") == buscado) {
          elegido = &c;
          break;
        }
    if (!elegido) return base::fallo(identificador + ": el servidor no ofrece " + std::string(buscado));
    const auto ficha = texto(*elegido, "token");
    if (!ficha) return base::fallo(std::string("desafío sin token"));
    const std::string clave_autorizacion = cuenta_.autorizacion(*ficha);
    // The answer must be in place before the challenge is posted, because the server may come to
    // check it straight away.
    if (desafio == Desafio::TlsAlpn01) {
      auto cert = certificado_alpn(identificador, clave_autorizacion);
      if (!cert) return base::fallo(std::move(cert).error());
      certificados.poner_desafio(identificador, *cert);
      puestos.emplace_back(Desafio::TlsAlpn01, identificador);
    } else {
      fichas.poner(*ficha, clave_autorizacion);
      puestos.emplace_back(Desafio::Http01, *ficha);
    }
    const auto url_desafio = texto(*elegido, "url");
    if (!url_desafio) return base::fallo(std::string("desafío sin url"));
    // The empty object tells the server to start validating; nullopt here would merely read the
    // challenge.
    if (auto respuesta = post(*url_desafio, nlohmann::json::object()); !respuesta)
      return base::fallo(std::move(respuesta).error());
    if (auto fin = esperar(au, {"valid"}, {"invalid"}); !fin) return base::fallo(std::move(fin).error());
  }

  // A new key for this certificate, separate from the account key in cuenta_.
  Pkey clave = clave_p256();
  if (!clave) return fallo_openssl();
  auto csr = pedido_firma(nombres, clave.get());
  if (!csr) return base::fallo(std::move(csr).error());
  if (auto r = post(finalizar, nlohmann::json{{"csr", jws::b64(*csr)}}); !r) return base::fallo(std::move(r).error());
  auto valido = esperar(pedido, {"valid"}, {"invalid"});
  if (!valido) return base::fallo(std::move(valido).error());
  const auto url_cert = texto(*valido, "certificate");
  if (!url_cert) return base::fallo(std::string("pedido válido sin certificado"));
  auto cadena = post(*url_cert, std::nullopt);
  if (!cadena) return base::fallo(std::move(cadena).error());
  const std::string pem = pem_clave(clave.get());
  if (pem.empty()) return fallo_openssl();
  // The same chain and key go in under each name. The loop stops at the first refusal, when
  // earlier names have already been handed to certificados.
  for (const auto& n : nombres)
    if (auto i = certificados.instalar(n, base::vista(cadena->cuerpo), base::vista(pem), "acme"); !i) return i;
  return {};
}

// Builds the self-signed certificate that answers tls-alpn-01: it names nombre and carries the
// SHA-256 digest of autorizacion in a critical extension, the two things the validating server
// compares.
base::Resultado<keldo_red::tls::Clave, std::string> certificado_alpn(std::string_view nombre,
                                                                     std::string_view autorizacion) {
  Pkey clave = clave_p256();
  X509Ptr x(X509_new());
  Extension san = nombres_alternativos({std::string(nombre)});
  if (!clave || !x || !san) return fallo_openssl();
  // id-pe-acmeIdentifier's value is the DER OCTET STRING of the digest, itself wrapped in the
  // extension's OCTET STRING.
  unsigned char valor[2 + SHA256_DIGEST_LENGTH] = {0x04, SHA256_DIGEST_LENGTH};
  // The digest fills the 32 bytes after the 04 20 header, making 34 in all; the outer OCTET STRING
  // then encodes as 04 22 04 20 followed by the digest.
  SHA256(reinterpret_cast<const unsigned char*>(autorizacion.data()), autorizacion.size(), valor + 2);
  Objeto oid(OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1));
  Octetos octetos(ASN1_OCTET_STRING_new());
  if (!oid || !octetos || ASN1_OCTET_STRING_set(octetos.get(), valor, sizeof valor) != 1) return fallo_openssl();
  Extension acme(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, octetos.get()));
  unsigned char serie[16];
  if (!acme || RAND_bytes(serie, sizeof serie) != 1) return fallo_openssl();
  // With the top bit clear, the number's DER form needs no extra leading zero byte and stays
  // within 16 bytes.
  serie[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serie, sizeof serie, nullptr);
  const bool puesto = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) != nullptr;
  BN_free(bn);
  X509_NAME* sujeto = X509_get_subject_name(x.get());
  // Version 2 encodes X.509 v3, which extensions require. Issuer equals subject because the
  // certificate signs itself, and the validity runs from a day ago to seven days ahead, so a
  // checker whose clock is slightly behind still accepts it. X509_add_ext copies, leaving san and
  // acme with their owners, and signing comes last because it covers the fields set before it.
  if (!puesto || X509_set_version(x.get(), 2) != 1 ||
      X509_NAME_add_entry_by_txt(sujeto, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(nombre.data()),
                                 static_cast<int>(nombre.size()), -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), sujeto) != 1 || !X509_gmtime_adj(X509_getm_notBefore(x.get()), -24 * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(x.get()), 7 * 24 * 3600) || X509_set_pubkey(x.get(), clave.get()) != 1 ||
      X509_add_ext(x.get(), san.get(), -1) != 1 || X509_add_ext(x.get(), acme.get(), -1) != 1 ||
      X509_sign(x.get(), clave.get(), EVP_sha256()) <= 0)
    return fallo_openssl();
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_X509(b.get(), x.get()) != 1) return fallo_openssl();
  auto par = keldo_red::tls::leer_pem(base::vista(texto_bio(b.get())), base::vista(pem_clave(clave.get())));
  if (!par) return base::fallo(std::move(par).error());
  return std::move(par->clave);
}

}  // namespace keldo_acme::cliente
