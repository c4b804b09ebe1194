// The HTTPS client every ACME request goes through, built once per server run and shared by
// its passes. Requests are https only and never follow a redirect, so an authority's URLs cannot
// reach another scheme; each is bounded in time and size, so a stalled or hostile authority
// cannot hold up renewal or memory. Stopping `parada` cuts the request under way and fails the
// following ones at once, which lets the renewal thread end with the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace keldo_acme {

struct Limites {
  std::chrono::milliseconds conexion{10'000};
  std::chrono::milliseconds total{30'000};
  std::size_t cuerpo = 1 << 20;  // bytes of one response body
};

class Http;  // opaque; its requests are the ACME client's business

// User agent "keldo-acme/0.1.0". `raiz`, when given, is one PEM certificate trusted besides the
// system's roots; a parse failure is the library's text alone.
base::Resultado<std::shared_ptr<Http>, std::string> http(std::optional<base::Bytes> raiz, Limites limites = {},
                                                         std::stop_token parada = {});

}  // namespace keldo_acme
