// Certificates made on the spot for the TLS tests: self-signed P-256 pairs with chosen dates.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>

namespace prueba {

struct PemPar {
  std::string cert, clave;
};

// Takes ownership of `b`. The data pointer belongs to the BIO, so the text is copied out before
// the BIO is freed.
inline std::string pem_bio(BIO* b) {
  char* d = nullptr;
  const long n = BIO_get_mem_data(b, &d);
  std::string s(d, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// A self-signed certificate for `nombre`, valid from `desde` to `hasta` days from now.
inline PemPar autofirmado(const std::string& nombre, long desde = -1, long hasta = 30) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // Extensions, such as the alternative name added below, need version 3.
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(nombre.c_str()), -1, -1, 0);
  // The issuer is a copy of the subject, so this must follow the adding of the common name.
  X509_set_issuer_name(x, X509_get_subject_name(x));
  // Offsets are in seconds from now; the default of -1 day starts the validity yesterday.
  X509_gmtime_adj(X509_getm_notBefore(x), desde * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), hasta * 86400);
  X509_set_pubkey(x, k);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const std::string san = "DNS:" + nombre;
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
  // Signed last, since the signature covers all the fields set above and a later change would
  // invalidate it.
  X509_sign(x, k, EVP_sha256());
  BIO* bc = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bc, x);
  BIO* bk = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bk, k, nullptr, nullptr, 0, nullptr, nullptr);
  X509_free(x);
  EVP_PKEY_free(k);
  return {pem_bio(bc), pem_bio(bk)};
}

}  // namespace prueba
