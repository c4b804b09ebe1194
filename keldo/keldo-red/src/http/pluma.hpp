// Writes a head into room sized beforehand: copies without a growth check for each piece. The
// caller sizes the room for everything written (a number takes at most 20 bytes).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace keldo_red::servir {

class Pluma {
 public:
  explicit Pluma(char* p) : p_(p) {}
  // Inlined: a literal's length is then known, and the branches fold away.
  [[gnu::always_inline]] Pluma& operator<<(std::string_view t) {
    // A head's pieces are mostly short: up to 16 bytes go as two loads and two stores that may
    // overlap, all inside the piece, with no call.
    const char* d = t.data();
    const std::size_t n = t.size();
    if (n >= 8 && n <= 16) {
      copiar<uint64_t>(d, n);
    } else if (n >= 4 && n < 8) {
      copiar<uint32_t>(d, n);
    } else if (n < 4) {
      if (n > 0) {
        p_[0] = d[0];
        p_[n / 2] = d[n / 2];
        p_[n - 1] = d[n - 1];
      }
    } else {
      std::memcpy(p_, d, n);
    }
    p_ += n;
    return *this;
  }
  Pluma& operator<<(uint64_t n) {
    p_ = std::to_chars(p_, p_ + 20, n).ptr;
    return *this;
  }
  char* fin() const { return p_; }

 private:
  // The first and the last sizeof(W) bytes of `d`, which holds from one to two words.
  template <class W>
  [[gnu::always_inline]] void copiar(const char* d, std::size_t n) {
    W a, b;
    std::memcpy(&a, d, sizeof(W));
    std::memcpy(&b, d + n - sizeof(W), sizeof(W));
    std::memcpy(p_, &a, sizeof(W));
    std::memcpy(p_ + n - sizeof(W), &b, sizeof(W));
  }
  char* p_;
};

}  // namespace keldo_red::servir
