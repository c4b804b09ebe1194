// The requests of `keldo_acme::Http`: one libcurl handle, so connections to the authority are
// reused across a pass; one request at a time.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "keldo_acme/http.hpp"

namespace keldo_acme {

struct RespuestaHttp {
  long estado = 0;
  std::optional<std::string> nonce;      // "replay-nonce", when visible ASCII
  std::optional<std::string> ubicacion;  // "location", when visible ASCII
  std::string cuerpo;
};

class Http {
 public:
  struct Impl;
  explicit Http(std::unique_ptr<Impl> impl);
  ~Http();

  enum class Metodo { Get, Head, Post };
  // A transport failure (including a stop or a limit) is the library's text or ours.
  base::Resultado<RespuestaHttp, std::string> pedir(Metodo metodo, const std::string& url,
                                                    const std::string* jose = nullptr);
  const std::stop_token& parada() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldo_acme
