// The panel's translation model: a label ("anthropic/claude-sonnet-4-6": backend, a slash and
// the model the client reports) and a shared chat client whose key comes from the environment.
#pragma once

#include <memory>
#include <string>

#include "fabel_llm_core/chat.hpp"

namespace pelmo_panel::traducir {

struct Traductor {
  std::string etiqueta;
  std::shared_ptr<const fabel_llm_core::ChatClient> cliente;
};

}  // namespace pelmo_panel::traducir
