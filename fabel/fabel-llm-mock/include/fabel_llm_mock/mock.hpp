// The mock backend: answers at once, with no network or child process, by echoing the last user
// message behind "mock:: ". It never fails.
#pragma once

#include <string>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_mock {

class MockChatClient final : public fabel_llm_core::ChatClient {
 public:
  std::string_view model_id() const override { return modelo; }
  bool ve_imagenes() const override { return false; }
  fabel_llm_core::Pendiente complete(const fabel_llm_core::ChatRequest& pedido) const override;

  std::string prefijo = "mock:: ";
  std::string modelo = "fabel-llm-mock";
};

}  // namespace fabel_llm_mock
