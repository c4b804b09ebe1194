// A message digest (MD5 or SHA-512) that can be restarted many times on one context, as the
// crypt schemes do for every round. The algorithm is fetched from the provider once per process.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace htpasswd {

template <std::size_t N>
class Resumen {
 public:
  using Digest = std::array<std::uint8_t, N>;

  explicit Resumen(const EVP_MD* algoritmo) : algoritmo_(algoritmo), ctx_(EVP_MD_CTX_new()) {}
  ~Resumen() { EVP_MD_CTX_free(ctx_); }
  Resumen(const Resumen&) = delete;
  Resumen& operator=(const Resumen&) = delete;

  // False when the crypto library failed (no memory, algorithm missing); the caller answers no.
  bool valido() const { return ctx_ != nullptr && algoritmo_ != nullptr && bien_; }

  Resumen& iniciar() {
    bien_ = bien_ && ctx_ && algoritmo_ && EVP_DigestInit_ex(ctx_, algoritmo_, nullptr) == 1;
    return *this;
  }
  Resumen& agregar(const void* datos, std::size_t largo) {
    bien_ = bien_ && ctx_ && EVP_DigestUpdate(ctx_, datos, largo) == 1;
    return *this;
  }
  Resumen& agregar(std::string_view texto) { return agregar(texto.data(), texto.size()); }
  Resumen& agregar(const Digest& d) { return agregar(d.data(), d.size()); }
  Digest terminar() {
    Digest d{};
    bien_ = bien_ && ctx_ && EVP_DigestFinal_ex(ctx_, d.data(), nullptr) == 1;
    return d;
  }

 private:
  const EVP_MD* algoritmo_;
  EVP_MD_CTX* ctx_;
  bool bien_ = true;
};

// Fetched once and kept for the life of the process.
inline const EVP_MD* md5() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}
inline const EVP_MD* sha512() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}

}  // namespace htpasswd
