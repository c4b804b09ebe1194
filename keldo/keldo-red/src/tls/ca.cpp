/*
 * Runs an internal certificate authority kept in a folder and issues short-lived certificates from
 * it. abrir_ca loads ca.key, or makes it when the file is missing, then builds the self-signed
 * certificate anew from that key and rewrites ca.pem. The key is thus the only state read back
 * from disk. emitir_para takes the opened authority, makes a fresh key and certificate for one
 * name, and hands both on in DER form with their expiry. Helpers that return raw OpenSSL pointers
 * leave the caller to free them, and failures travel back as text.
 */
#include "ca.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "clave.hpp"

namespace keldo_red::tls {

namespace {

using Texto = base::Resultado<std::string, std::string>;

// The whole file, refusing a link at the last step: the folder belongs to the service user,
// while this runs as root before the privilege drop. Missing: none.
base::Resultado<std::optional<std::string>, std::string> leer_sin_enlace(const std::filesystem::path& ruta) {
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file may read as none, since clave_de_la_ca answers none by writing a new
    // key. A link, even a dangling one, fails with ELOOP under O_NOFOLLOW and so stays an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::fallo(ruta.string() + ": " + std::strerror(errno));
  }
  std::string texto;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(ruta.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    texto.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(texto));
}

base::Resultado<EVP_PKEY*, std::string> clave_nueva() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) return base::fallo("no se pudo generar la clave: " + error_openssl());
  return k;
}

// The caller owns the returned key. An empty file counts as present, so it fails to parse instead
// of being replaced.
base::Resultado<EVP_PKEY*, std::string> clave_de_la_ca(const std::filesystem::path& ruta) {
  auto leida = leer_sin_enlace(ruta);
  if (!leida) return base::fallo(std::move(leida).error());
  if (*leida) {
    // A key that does not read is reported, never replaced: a new one would silently change the
    // authority every client was told to trust.
    if (!base::utf8_valido(**leida)) return base::fallo(ruta.string() + ": no es texto UTF-8");
    const auto& texto = **leida;
    // The BIO reads straight from `texto` without copying, so the string must outlive it.
    BIO* bio = BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!k) return base::fallo(ruta.string() + ": " + error_openssl());
    return k;
  }
  auto k = clave_nueva();
  if (!k) return k;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, *k, nullptr, nullptr, 0, nullptr, nullptr);
  char* datos = nullptr;
  const long n = BIO_get_mem_data(bio, &datos);
  // `datos` points into the BIO's memory, so the BIO is freed only after the write. A key that
  // could not be stored is not returned: nothing gets signed by an authority that the next start
  // could not load.
  auto escrito = base::reemplazar_archivo(ruta, std::string_view(datos, static_cast<size_t>(n)), 0600);
  BIO_free(bio);
  if (!escrito) {
    EVP_PKEY_free(*k);
    return base::fallo(base::mensaje(escrito.error()));
  }
  return k;
}

// Builds the extension from its text form: `x` supplies the subject's data and `emisor` the
// issuer's, which are the same certificate when self-signed. "hash" digests the public key, so
// that must be set on `x` beforehand. X509_add_ext stores a copy, hence the free on both outcomes.
bool extension(X509* x, X509* emisor, int nid, const char* valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emisor, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
  if (!e) return false;
  const bool ok = X509_add_ext(x, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// OpenSSL caps a CN at 64 characters, so a longer name returns false and fails the whole
// certificate.
bool nombre_comun(X509_NAME* n, const std::string& cn) {
  return X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.data()),
                                    static_cast<int>(cn.size()), -1, 0) == 1;
}

std::string pem_de(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* datos = nullptr;
  const long n = BIO_get_mem_data(bio, &datos);
  std::string s(datos, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

// Serial, name and dates are constants, so each rebuild from the same key keeps the same subject
// and key identifier, and clients that trust an earlier ca.pem still accept what this one signs.
// Signing comes last because it covers every field set before it.
base::Resultado<X509*, std::string> certificado_ca(EVP_PKEY* clave) {
  X509* x = X509_new();
  bool ok = X509_set_version(x, X509_VERSION_3) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1 &&
            nombre_comun(X509_get_subject_name(x), "keldo CA interna") &&
            X509_set_issuer_name(x, X509_get_subject_name(x)) == 1 &&
            ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "19750101000000Z") == 1 &&
            ASN1_TIME_set_string_X509(X509_getm_notAfter(x), "40960101000000Z") == 1 &&
            X509_set_pubkey(x, clave) == 1 && extension(x, x, NID_basic_constraints, "critical,CA:TRUE") &&
            extension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            extension(x, x, NID_subject_key_identifier, "hash") && X509_sign(x, clave, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(x);
    return base::fallo("CA interna: " + error_openssl());
  }
  return x;
}

}  // namespace

Certificados::Ca::~Ca() {
  EVP_PKEY_free(clave);
  X509_free(cert);
}

base::Resultado<std::unique_ptr<Certificados::Ca>, std::string> abrir_ca(const std::filesystem::path& carpeta) {
  auto ca = std::make_unique<Certificados::Ca>();
  auto clave = clave_de_la_ca(carpeta / "ca.key");
  if (!clave) return base::fallo(std::move(clave).error());
  // Stored at once, so that an early return below frees the key through the destructor.
  ca->clave = *clave;
  auto cert = certificado_ca(ca->clave);
  if (!cert) return base::fallo(std::move(cert).error());
  ca->cert = *cert;
  ca->pem = pem_de(ca->cert);
  if (auto r = base::reemplazar_archivo(carpeta / "ca.pem", ca->pem, 0644); !r)
    return base::fallo(base::mensaje(r.error()));
  return ca;
}

base::Resultado<Par, std::string> emitir_para(const Certificados::Ca& ca, const std::string& nombre, Instante ahora) {
  // Admits bytes 0x21 to 0x7f: "a b" is refused for its space (0x20), and an international name
  // must arrive already in its ASCII form. An empty name passes the loop untouched, hence the
  // separate check.
  for (unsigned char c : nombre)
    if (c >= 0x80 || c < 0x21) return base::fallo("nombre no ASCII o vacío: " + nombre);
  if (nombre.empty()) return base::fallo(std::string("nombre vacío"));
  // Drops errors left on this thread's queue by earlier calls, so they are not mistaken for a
  // failure here.
  ERR_clear_error();
  auto k = clave_nueva();
  if (!k) return base::fallo(std::move(k).error());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> clave(*k, EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);

  unsigned char serie[16];
  RAND_bytes(serie, sizeof serie);
  // Clearing the top bit (0xc3 becomes 0x43) keeps the serial within 16 bytes in DER, which would
  // otherwise put a zero byte in front to keep it positive.
  serie[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serie, sizeof serie, nullptr);
  const bool serie_ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get())) != nullptr;
  BN_free(bn);

  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(nombre.c_str());
  const std::string san = (ip ? "IP:" : "DNS:") + nombre;
  ASN1_OCTET_STRING_free(ip);
  time_t t = std::chrono::system_clock::to_time_t(ahora);
  // Valid from one day before `ahora`, which tolerates clients whose clocks run behind, to 90 days
  // after it. The authority key identifier is copied from the CA certificate's subject key
  // identifier, and "keyid:always" fails if that is absent.
  bool ok = serie_ok && X509_set_version(x.get(), X509_VERSION_3) == 1 &&
            nombre_comun(X509_get_subject_name(x.get()), nombre) &&
            X509_set_issuer_name(x.get(), X509_get_subject_name(ca.cert)) == 1 &&
            X509_time_adj_ex(X509_getm_notBefore(x.get()), -1, 0, &t) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(x.get()), 90, 0, &t) != nullptr &&
            X509_set_pubkey(x.get(), clave.get()) == 1 &&
            extension(x.get(), x.get(), NID_subject_alt_name, san.c_str()) &&
            extension(x.get(), ca.cert, NID_authority_key_identifier, "keyid:always") &&
            X509_sign(x.get(), ca.clave, EVP_sha256()) > 0;
  if (!ok) return base::fallo(error_openssl());

  unsigned char* p8 = nullptr;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(clave.get());
  const int n = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &p8) : 0;
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return base::fallo(error_openssl());
  // Copied out so that OpenSSL's buffer can be wiped and freed right away.
  base::Bytes der_clave(p8, p8 + n);
  OPENSSL_cleanse(p8, static_cast<size_t>(n));
  OPENSSL_free(p8);

  // Leaf first, then the CA: vencimiento below reads the front, so the expiry is the leaf's.
  const std::vector<base::Bytes> cadena{der(x.get()), der(ca.cert)};
  auto c = certificado(cadena, der_clave);
  // Wiped before the result is checked, so that the plain key is cleared on failure too.
  OPENSSL_cleanse(der_clave.data(), der_clave.size());
  if (!c) return base::fallo(std::move(c).error());
  return Par{std::move(*c), vencimiento(cadena.front())};
}

}  // namespace keldo_red::tls
