// Hex digits as challenges and passes are read: either case.
#pragma once

namespace keldo_red::desafio {

inline int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace keldo_red::desafio
