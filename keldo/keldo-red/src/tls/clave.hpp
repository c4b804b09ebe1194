// What a certified key holds: the OpenSSL objects and the TCP context serving them, made at the
// key's first TCP handshake, and the GnuTLS ones, made at its first QUIC handshake.
#pragma once

#include <gnutls/abstract.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "biblioteca.hpp"
#include "keldo_red/tls.hpp"

namespace keldo_red::tls {

class ClaveCertificada {
 public:
  // Takes ownership of the three.
  ClaveCertificada(X509* hoja, STACK_OF(X509) * resto, EVP_PKEY* clave) : hoja(hoja), resto(resto), clave(clave) {}
  ~ClaveCertificada();
  ClaveCertificada(const ClaveCertificada&) = delete;
  ClaveCertificada& operator=(const ClaveCertificada&) = delete;

  X509* const hoja;
  STACK_OF(X509) * const resto;  // the chain after the leaf
  EVP_PKEY* const clave;

  struct Gnutls {
    std::vector<gnutls_pcert_st> cadena;
    gnutls_privkey_t clave = nullptr;
    std::string error;  // why they could not be made; empty when they were
  };
  const Gnutls& gnutls() const;

  // A server context with the acceptor's settings serving this pair alone, for a handshake to
  // switch to: the pair is checked once here instead of at every handshake. Null when OpenSSL
  // cannot make it. A connection switched to it holds its own reference.
  SSL_CTX* contexto_tcp() const;
  // The same, made in this thread's own library context (`biblioteca_de_hilo`) with its own copies
  // of the pair, and the ticket keys of `contexto_tcp()`, so that a session begun on one event
  // loop resumes on any other. `contexto_tcp()` where the thread has no context of its own.
  SSL_CTX* contexto_tcp_de_hilo() const;

 private:
  mutable std::once_flag una_vez_;
  mutable Gnutls gnutls_;
  mutable std::mutex m_tcp_;
  mutable std::atomic<SSL_CTX*> contexto_tcp_ = nullptr;
  mutable std::array<std::atomic<SSL_CTX*>, kBibliotecas> por_hilo_{};  // by the thread's slot
};

// The OpenSSL error queue as one text, emptied.
std::string error_openssl();

// A certificate's DER bytes; empty when OpenSSL cannot write it.
base::Bytes der(X509* certificado);

}  // namespace keldo_red::tls
