// Embeddings for function modules from the local embedding daemon at `socket` (the `embedder`
// setting): each text connects anew, and the whole exchange waits at most `plazo` (the server
// passes 10 s), so a silent daemon cannot hold a call.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "keldo_funcion/funciones.hpp"

namespace keldo_funcion {

class SentidoVerbo final : public Sentido {
 public:
  static std::shared_ptr<SentidoVerbo> nuevo(std::string socket, std::chrono::milliseconds plazo);
  SentidoVerbo(std::string socket, std::chrono::milliseconds plazo) : socket_(std::move(socket)), plazo_(plazo) {}

  // The daemon client's error text when it fails.
  base::Resultado<lokia_verbo_core::EmbeddingVector, std::string> embeber(std::string_view texto) override;

 private:
  std::string socket_;
  std::chrono::milliseconds plazo_;
};

}  // namespace keldo_funcion
