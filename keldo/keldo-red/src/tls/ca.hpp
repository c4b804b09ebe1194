// The internal certificate authority: its key in "ca.key" (made once, never replaced), its
// certificate issued anew at every open with the same subject, serial and key, and the
// certificates it issues for `Internal` sites (in memory only, 90 days).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

#include "keldo_red/tls.hpp"

namespace keldo_red::tls {

struct Certificados::Ca {
  EVP_PKEY* clave = nullptr;
  X509* cert = nullptr;
  std::string pem;
  ~Ca();
};

// Reads (or first makes) "ca.key" in `carpeta` and writes "ca.pem" beside it.
base::Resultado<std::unique_ptr<Certificados::Ca>, std::string> abrir_ca(const std::filesystem::path& carpeta);

// A certificate for `nombre` alone (an IP-address entry for an address), chained to the CA.
base::Resultado<Par, std::string> emitir_para(const Certificados::Ca& ca, const std::string& nombre, Instante ahora);

}  // namespace keldo_red::tls
