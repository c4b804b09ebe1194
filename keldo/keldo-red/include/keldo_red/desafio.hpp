// The server's key for proof-of-work challenges and the passes that solve them: 32 random
// bytes made once per process and kept across reloads, so a pass outlives a reload. Issuing
// and checking challenges and passes come with the protections that use this key.
#pragma once

#include <array>
#include <cstdint>

namespace keldo_red::desafio {

struct Llave {
  std::array<uint8_t, 32> bytes;
  Llave();  // a new random key
};

}  // namespace keldo_red::desafio
