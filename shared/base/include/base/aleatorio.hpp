// Random bytes for keys, nonces, tokens and names.
#pragma once

#include <cstdint>
#include <span>

namespace base {

// From the operating system's random source (getrandom): a system call each.
void llenar_aleatorio(std::span<std::uint8_t> destino);

// As unpredictable, without a system call each: for values made per request. They come from a
// ChaCha20 stream of the calling thread's own whose key the stream itself replaces at every
// refill (what was handed out cannot be recomputed from what stays in memory), taken fresh
// from the operating system at least once a minute and every 248 KiB handed out. A forked
// child starts a stream of its own; where the kernel cannot see to that, every call goes to
// `llenar_aleatorio`.
void llenar_aleatorio_rapido(std::span<std::uint8_t> destino);

}  // namespace base
