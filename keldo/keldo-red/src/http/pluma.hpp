// Writes a head into room sized beforehand: copies without a growth check for each piece. The
// caller sizes the room for everything written (a number takes at most 20 bytes).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace keldo_red::servir {

class Pluma {
 public:
  explicit Pluma(char* p) : p_(p) {}
  Pluma& operator<<(std::string_view t) {
    std::memcpy(p_, t.data(), t.size());
    p_ += t.size();
    return *this;
  }
  Pluma& operator<<(uint64_t n) {
    p_ = std::to_chars(p_, p_ + 20, n).ptr;
    return *this;
  }
  char* fin() const { return p_; }

 private:
  char* p_;
};

}  // namespace keldo_red::servir
