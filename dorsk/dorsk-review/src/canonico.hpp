// The canonical layout that review records sign: a zero-terminated tag, then fields in order,
// integers little-endian, texts behind a 32-bit length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "format/cable.hpp"

namespace dorsk_review {

class Canonico {
 public:
  explicit Canonico(std::string_view etiqueta) {
    fijo(base::vista(etiqueta));
    datos_.push_back(0);
  }

  Canonico& u32(std::uint32_t v) { return entero(v, 4); }
  Canonico& u64(std::uint64_t v) { return entero(v, 8); }
  Canonico& fijo(base::VistaBytes b) {
    datos_.insert(datos_.end(), b.begin(), b.end());
    return *this;
  }
  Canonico& texto(std::string_view t) {
    // No record's text reaches 4 GiB; a longer one would be signed ambiguously.
    if (t.size() > UINT32_MAX) {
      std::fputs("dorsk_review: texto de 4 GiB o más\n", stderr);
      std::abort();
    }
    u32(static_cast<std::uint32_t>(t.size()));
    return fijo(base::vista(t));
  }
  Canonico& opcional(const std::optional<format::cable::Id>& id) {
    datos_.push_back(id ? 1 : 0);
    return id ? fijo(*id) : *this;
  }

  base::Bytes datos() && { return std::move(datos_); }

 private:
  Canonico& entero(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) datos_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }

  base::Bytes datos_;
};

}  // namespace dorsk_review
