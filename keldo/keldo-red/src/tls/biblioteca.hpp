// Each thread's own OpenSSL library context. OpenSSL 3.0 keeps its algorithm store, and the
// reference counts of the algorithms it hands out, per library context: event loops that shake
// hands in one shared context take its locks and write its counts on every handshake, and the
// cache lines go back and forth between their processors (a fifth of the handshakes of two
// loops on two processors). A thread keeps a slot while it lives; a later thread reuses a freed
// slot and its context, so that threads that come and go do not make contexts without end.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <optional>

namespace keldo_red::tls {

// Threads that may hold a context of their own at once; further ones use the shared default.
inline constexpr std::size_t kBibliotecas = 64;

struct Biblioteca {
  std::size_t hueco;  // below kBibliotecas, this thread's while it lives
  OSSL_LIB_CTX* ctx;  // with the default provider loaded; never freed
};

// This thread's context; none when every slot is taken or OpenSSL could not make one.
std::optional<Biblioteca> biblioteca_de_hilo();

}  // namespace keldo_red::tls
