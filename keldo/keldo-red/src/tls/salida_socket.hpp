// The write side of a TLS connection's non-blocking socket, as an OpenSSL BIO. Records go out
// with one `sendmsg` each, as a socket BIO's would, except that the stream may hold them: what
// the handshake writes last (the session ticket, after the client's Finished) then leaves in the
// same system call and segment as the first answer, and records written while `sigue_mas` wait
// in the kernel for what follows at once (the closing alert, the FIN). Held bytes always leave
// before any later ones, and a write after them counts only once they have all gone, so a
// completed write means the kernel has every byte before it. The library's flushes do nothing:
// the stream sends what is held before it waits to read (`vaciar`), where a peer may wait for it.
#pragma once

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldo_red::tls {

class SalidaSocket {
 public:
  explicit SalidaSocket(int fd) : fd_(fd) {}
  SalidaSocket(const SalidaSocket&) = delete;
  SalidaSocket& operator=(const SalidaSocket&) = delete;

  // A new BIO that writes through this object, which must outlive it; null when OpenSSL cannot
  // make one.
  BIO* bio();

  // While set, writes are kept in memory (up to a bound, past which they go out as usual).
  void retener(bool si) { retener_ = si; }
  bool reteniendo() const { return retener_; }
  // While set, what is sent is marked MSG_MORE: the kernel holds a short tail for what follows
  // at once (the closing alert, the FIN).
  void sigue_mas(bool si) { sigue_mas_ = si; }

  enum class Vaciado { hecho, esperar, fallo };
  // Sends what is held, whatever `retener` says: `esperar` when the socket took only part
  // (wait for it to be writable and call again), `fallo` with errno set on a socket error.
  Vaciado vaciar();
  bool retiene() const { return retenidos() > 0; }

 private:
  static int escribir(BIO* b, const char* datos, size_t largo, size_t* escritos);
  static long mandar(BIO* b, int orden, long numero, void* puntero);
  // One `sendmsg` of the held bytes and then `datos`: how many of `datos` went, -1 on an error
  // (errno set) or when the held ones did not all go.
  long enviar(const char* datos, size_t largo);
  size_t retenidos() const { return retenido_.size() - desde_; }

  int fd_;
  std::vector<uint8_t> retenido_;
  size_t desde_ = 0;  // what of `retenido_` has gone already
  bool retener_ = false;
  bool sigue_mas_ = false;
};

}  // namespace keldo_red::tls
