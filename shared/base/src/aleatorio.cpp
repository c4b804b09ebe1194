#include "base/aleatorio.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace base {

void llenar_aleatorio(std::span<std::uint8_t> destino) {
  std::size_t leidos = 0;
  while (leidos < destino.size()) {
    ssize_t n = ::getrandom(destino.data() + leidos, destino.size() - leidos, 0);
    if (n > 0) {
      leidos += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // Without randomness no key or nonce is safe to hand out.
      std::abort();
    }
  }
}

}  // namespace base
