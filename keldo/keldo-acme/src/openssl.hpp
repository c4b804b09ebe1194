// Small OpenSSL helpers the component shares: owning pointers and the error queue as text.
#pragma once

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace keldo_acme {

template <auto Liberar>
struct Liberador {
  template <class T>
  void operator()(T* p) const {
    Liberar(p);
  }
};
using Pkey = std::unique_ptr<EVP_PKEY, Liberador<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Liberador<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Liberador<X509_free>>;

// The OpenSSL error queue as one text, emptied; `si_vacia` when nothing was queued.
inline std::string error_openssl(const char* si_vacia = "error de OpenSSL") {
  std::string texto;
  while (unsigned long e = ERR_get_error()) {
    char b[256];
    ERR_error_string_n(e, b, sizeof b);
    if (!texto.empty()) texto += "; ";
    texto += b;
  }
  return texto.empty() ? si_vacia : texto;
}

// A fresh ECDSA P-256 key, or null.
inline Pkey clave_p256() { return Pkey(EVP_EC_gen("P-256")); }

inline std::string texto_bio(BIO* b) {
  char* datos = nullptr;
  long n = BIO_get_mem_data(b, &datos);
  return n > 0 ? std::string(datos, static_cast<size_t>(n)) : std::string();
}

}  // namespace keldo_acme
