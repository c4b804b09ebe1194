// PEM pairs into certified keys, and the expiry of a certificate.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>

#include "clave.hpp"

namespace keldo_red::tls {

namespace {

struct BorrarBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BorrarBio>;

// The memory BIO reads the caller's bytes in place without copying them, so the view must outlive
// it.
Bio bio_de(base::VistaBytes b) { return Bio(BIO_new_mem_buf(b.data(), static_cast<int>(b.size()))); }

struct Seccion {
  std::string nombre;
  base::Bytes der;
};

// Every PEM section in order; an error text when the text is malformed.
base::Resultado<std::vector<Seccion>, std::string> secciones(base::VistaBytes texto) {
  std::vector<Seccion> todas;
  auto bio = bio_de(texto);
  ERR_clear_error();
  for (;;) {
    char* nombre = nullptr;
    char* cabecera = nullptr;
    unsigned char* datos = nullptr;
    long largo = 0;
    if (PEM_read_bio(bio.get(), &nombre, &cabecera, &datos, &largo) != 1) {
      // OpenSSL has no separate signal for the end of the text: a missing start line as the last
      // error means no section is left, and what was collected is the result, possibly empty.
      // Other errors mean a broken section.
      const unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return todas;
      }
      return base::fallo(error_openssl());
    }
    todas.push_back({nombre, base::Bytes(datos, datos + largo)});
    OPENSSL_free(nombre);
    OPENSSL_free(cabecera);
    OPENSSL_free(datos);
  }
}

}  // namespace

// With a null output pointer i2d_X509 allocates the buffer itself, so it is copied and released
// with OPENSSL_free. An empty result means the encoding failed.
base::Bytes der(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  if (n <= 0) return {};
  base::Bytes b(p, p + n);
  OPENSSL_free(p);
  return b;
}

// Drains this thread's error queue, oldest first, joining entries with "; ". The text is never
// empty, which lets callers use an empty error string to mean success.
std::string error_openssl() {
  std::string texto;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!texto.empty()) texto += "; ";
    texto += buf;
  }
  return texto.empty() ? "error desconocido de OpenSSL" : texto;
}

// Owns the leaf, the rest of the chain with its stack, and the key. Contexts that were never made
// are null, which SSL_CTX_free accepts. The GnuTLS chain holds only entries that were imported, so
// each one can be deinitialised even after a conversion that stopped halfway.
ClaveCertificada::~ClaveCertificada() {
  X509_free(hoja);
  sk_X509_pop_free(resto, X509_free);
  EVP_PKEY_free(clave);
  SSL_CTX_free(contexto_tcp_.load());
  for (auto& c : por_hilo_) SSL_CTX_free(c.load());
  for (auto& c : gnutls_.cadena) gnutls_pcert_deinit(&c);
  if (gnutls_.clave) gnutls_privkey_deinit(gnutls_.clave);
}

// Gives nothing when the DER does not parse or its date cannot be read. The date is in UTC, hence
// timegm and not mktime; one before 1970 is raised to 0.
std::optional<Instante> vencimiento(base::VistaBytes der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!x) return std::nullopt;
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &tm) != 1) return std::nullopt;
  const time_t t = timegm(&tm);
  return Instante{} + std::chrono::seconds(std::max<time_t>(t, 0));
}

// Expects DER with the leaf first. Until the ClaveCertificada is built the parsed objects are raw
// pointers, so each early return has to free the key and the certificates read so far. The error
// queue is emptied first so that a failure's text holds no older errors.
base::Resultado<Clave, std::string> certificado(const std::vector<base::Bytes>& cadena, base::VistaBytes clave) {
  ERR_clear_error();
  const unsigned char* p = clave.data();
  EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(clave.size()));
  if (!k) return base::fallo("clave: " + error_openssl());
  std::vector<X509*> certs;
  for (const auto& der : cadena) {
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char* q = der.data();
    X509* x = d2i_X509(nullptr, &q, static_cast<long>(der.size()));
    if (!x) {
      for (X509* c : certs) X509_free(c);
      EVP_PKEY_free(k);
      return base::fallo("certificado: " + error_openssl());
    }
    certs.push_back(x);
  }
  if (certs.empty()) {
    EVP_PKEY_free(k);
    return base::fallo(std::string("el archivo de certificado no trae ninguno"));
  }
  // From here ownership moves on: the stack holds certificates 1 and up, and the ClaveCertificada
  // frees it along with the leaf and key.
  STACK_OF(X509)* resto = sk_X509_new_null();
  for (size_t i = 1; i < certs.size(); ++i) sk_X509_push(resto, certs[i]);
  return Clave(std::make_shared<const ClaveCertificada>(certs[0], resto, k));
}

base::Resultado<Par, std::string> leer_pem(base::VistaBytes cert, base::VistaBytes clave) {
  auto de_cert = secciones(cert);
  if (!de_cert) return base::fallo("certificado: " + de_cert.error());
  std::vector<base::Bytes> cadena;
  for (auto& s : *de_cert)
    if (s.nombre == "CERTIFICATE") cadena.push_back(std::move(s.der));
  if (cadena.empty()) return base::fallo(std::string("el archivo de certificado no trae ninguno"));

  auto de_clave = secciones(clave);
  if (!de_clave) return base::fallo("clave: " + de_clave.error());
  // Points into de_clave, which must stay unchanged until certificado has read the DER. The first
  // section with a known private key label wins; others before it, such as curve parameters, are
  // skipped.
  const Seccion* privada = nullptr;
  for (const auto& s : *de_clave)
    if (s.nombre == "PRIVATE KEY" || s.nombre == "RSA PRIVATE KEY" || s.nombre == "EC PRIVATE KEY") {
      privada = &s;
      break;
    }
  if (!privada) return base::fallo(std::string("clave: no hay ninguna clave privada"));

  auto c = certificado(cadena, privada->der);
  if (!c) return base::fallo(std::move(c).error());
  // A mismatched pair would fail every handshake for its names; refusing it here keeps the
  // entry (or the file on disk) that still works.
  if (X509_check_private_key((*c)->hoja, (*c)->clave) != 1) {
    // The failed check leaves entries in the thread's queue, where a later OpenSSL call could take
    // them for its own.
    ERR_clear_error();
    return base::fallo(std::string("clave: no corresponde al certificado"));
  }
  return Par{std::move(*c), vencimiento(cadena.front())};
}

}  // namespace keldo_red::tls
