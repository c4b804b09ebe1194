// The room a Beast parser writes a body into, as Beast's buffer body would take it: with no room
// left the parser stops with `need_buffer`, and the caller gives more before parsing on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <boost/beast/http/error.hpp>

namespace keldo_red::servir {

class HuecoCuerpo {
 public:
  void dar(uint8_t* datos, std::size_t tamano) {
    destino_ = datos;
    libre_ = tamano;
  }
  std::size_t libre() const { return libre_; }

  // Copies what fits of `cuerpo` and says how much; `need_buffer` when some is left over.
  std::size_t llenar(std::string_view cuerpo, boost::system::error_code& e) {
    if (destino_ == nullptr) {
      e = boost::beast::http::error::need_buffer;
      return 0;
    }
    const std::size_t n = std::min(cuerpo.size(), libre_);
    std::memcpy(destino_, cuerpo.data(), n);
    destino_ += n;
    libre_ -= n;
    if (n < cuerpo.size()) e = boost::beast::http::error::need_buffer;
    return n;
  }

 private:
  uint8_t* destino_ = nullptr;
  std::size_t libre_ = 0;
};

}  // namespace keldo_red::servir
