// The factory of chat clients: a backend name and a few optional settings become one shared,
// immutable `fabel_llm_core::ChatClient`. Keys come from the configuration or, when it has
// none, from the backend's environment variable; nothing is sent while building.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "fabel_llm_core/chat.hpp"

namespace fabel_llm {

struct BackendKind {
  enum Valor : std::uint8_t { Anthropic, Gemini, DeepSeek, Cohere, Ollama, ClaudeCli, Mock };
  Valor valor;

  BackendKind(Valor v) : valor(v) {}
  bool operator==(const BackendKind&) const = default;

  // The whole name in Unicode lower case against the accepted names ("google" is Gemini,
  // "claude-code" and its kin ClaudeCli); nothing is trimmed; an unknown name gives nothing.
  static std::optional<BackendKind> parse(std::string_view nombre);
  // "anthropic", "gemini", "deepseek", "cohere", "ollama", "claude-cli", "mock".
  std::string_view nombre() const;
};

struct LlmConfig {
  BackendKind kind = BackendKind::Mock;
  std::optional<std::string> model;    // replaces the backend's default
  std::optional<std::string> api_key;  // else the backend's environment variable
  std::optional<std::string> url;      // the endpoint; for ClaudeCli, the program to run
};

struct BuildError {
  enum Variante : std::uint8_t { Chat, Config };
  Variante variante = Chat;
  fabel_llm_core::ChatError chat;  // Chat
  std::string texto;               // Config
};

// "inicialización del backend falló: {}" around the ChatError's display, or
// "config incompleta: {}".
std::string mensaje(const BuildError& e);

base::Resultado<std::shared_ptr<const fabel_llm_core::ChatClient>, BuildError> build_client(const LlmConfig& config);

}  // namespace fabel_llm
