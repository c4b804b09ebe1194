/*
 * Turns a backend name into a kind, and a kind with its settings into a shared chat client.
 * `build_client` switches on the kind: Anthropic, Gemini and Cohere go through `con_ajustes`,
 * while DeepSeek, Ollama and ClaudeCli each apply the settings by their own rules and the mock
 * takes none. A failure comes back as a BuildError, which either wraps the client's ChatError or
 * carries the text about Ollama's missing model.
 */
#include "fabel_llm/fabel_llm.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "fabel_llm_anthropic/anthropic.hpp"
#include "fabel_llm_claude_cli/claude_cli.hpp"
#include "fabel_llm_cohere/cohere.hpp"
#include "fabel_llm_gemini/gemini.hpp"
#include "fabel_llm_mock/mock.hpp"
#include "fabel_llm_openai_compatible/openai_compatible.hpp"

namespace fabel_llm {

namespace {

using Cliente = std::shared_ptr<const fabel_llm_core::ChatClient>;
using Construido = base::Resultado<Cliente, BuildError>;

// Keys must be in lower case, since `parse` lowers its input before comparing it with them.
constexpr std::pair<std::string_view, BackendKind::Valor> kNombres[] = {
    {"anthropic", BackendKind::Anthropic},   {"gemini", BackendKind::Gemini},       {"google", BackendKind::Gemini},
    {"deepseek", BackendKind::DeepSeek},     {"cohere", BackendKind::Cohere},       {"ollama", BackendKind::Ollama},
    {"claudecli", BackendKind::ClaudeCli},   {"claude-cli", BackendKind::ClaudeCli}, {"claudecode", BackendKind::ClaudeCli},
    {"claude-code", BackendKind::ClaudeCli}, {"mock", BackendKind::Mock},
};

constexpr std::string_view kSinModeloOllama =
    "Ollama exige `model` explícito (p.ej. \"llama3.1\", \"qwen2.5\") — sin default seguro";
constexpr const char* kOllamaEndpoint = "http://127.0.0.1:11434/v1/chat/completions";

// The three clients whose model and endpoint the factory replaces after a successful build.
template <class C>
Construido con_ajustes(base::Resultado<C, fabel_llm_core::ChatError> r, const LlmConfig& config, std::string C::*url) {
  if (!r) return base::fallo(BuildError{BuildError::Chat, std::move(r).error(), {}});
  C c = std::move(r).valor();
  // Presence counts, not content: an empty model or URL also replaces the default. The member
  // pointer is needed because Gemini calls its field `base_url` and the others `endpoint`.
  if (config.model) c.model = *config.model;
  if (config.url) c.*url = *config.url;
  return Cliente(std::make_shared<C>(std::move(c)));
}

}  // namespace

std::optional<BackendKind> BackendKind::parse(std::string_view nombre) {
  std::string bajo;
  // The root locale keeps the result independent of the machine: under Turkish rules "GEMINI"
  // would get dotless i's and match nothing. Malformed UTF-8 turns into U+FFFD, which no accepted
  // name contains.
  icu::UnicodeString::fromUTF8(icu::StringPiece(nombre.data(), static_cast<int32_t>(nombre.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(bajo);
  for (const auto& [n, v] : kNombres)
    if (n == bajo) return BackendKind(v);
  return std::nullopt;
}

std::string_view BackendKind::nombre() const {
  // Indexed by the enumerator's value, so the order must follow `Valor`: ClaudeCli is 5 and gives
  // "claude-cli". A new kind needs its entry at the same position.
  constexpr std::string_view kCanonicos[] = {"anthropic", "gemini", "deepseek", "cohere", "ollama", "claude-cli", "mock"};
  return kCanonicos[valor];
}

std::string mensaje(const BuildError& e) {
  if (e.variante == BuildError::Chat) return "inicialización del backend falló: " + fabel_llm_core::mensaje(e.chat);
  return "config incompleta: " + e.texto;
}

Construido build_client(const LlmConfig& config) {
  using namespace fabel_llm_anthropic;
  using namespace fabel_llm_gemini;
  using namespace fabel_llm_cohere;
  using fabel_llm_openai_compatible::OpenAiCompatibleClient;
  switch (config.kind.valor) {
    case BackendKind::Anthropic:
      return con_ajustes(config.api_key ? AnthropicClient::with_api_key(*config.api_key) : AnthropicClient::from_env(),
                         config, &AnthropicClient::endpoint);
    case BackendKind::Gemini:
      return con_ajustes(config.api_key ? GeminiClient::with_api_key(*config.api_key) : GeminiClient::from_env(), config,
                         &GeminiClient::base_url);
    case BackendKind::Cohere:
      return con_ajustes(config.api_key ? CohereClient::with_api_key(*config.api_key) : CohereClient::from_env(), config,
                         &CohereClient::endpoint);
    case BackendKind::DeepSeek: {
      // The configured URL is used only together with a configured key. A key from the environment
      // stays paired with `kDeepSeekEndpoint`, and only the model can be replaced.
      if (config.api_key)
        return Cliente(std::make_shared<OpenAiCompatibleClient>(OpenAiCompatibleClient::custom(
            config.url.value_or(fabel_llm_openai_compatible::kDeepSeekEndpoint), *config.api_key,
            config.model.value_or("deepseek-chat"))));
      auto r = OpenAiCompatibleClient::deepseek_from_env();
      if (!r) return base::fallo(BuildError{BuildError::Chat, std::move(r).error(), {}});
      if (config.model) r->model = *config.model;
      return Cliente(std::make_shared<OpenAiCompatibleClient>(std::move(r).valor()));
    }
    case BackendKind::Ollama:
      if (!config.model) {
        BuildError e;  // assigned field by field: GCC 12 takes a braced `{}` member here as read uninitialized
        e.variante = BuildError::Config;
        e.texto = kSinModeloOllama;
        return base::fallo(std::move(e));
      }
      // Passing no key drops `config.api_key`, so the requests carry no authorization header.
      return Cliente(std::make_shared<OpenAiCompatibleClient>(
          OpenAiCompatibleClient::custom(config.url.value_or(kOllamaEndpoint), std::nullopt, *config.model)));
    case BackendKind::ClaudeCli: {
      fabel_llm_claude_cli::ClaudeCliClient c;
      if (config.model) c = c.with_model(*config.model);
      if (config.url) c.programa = *config.url;
      return Cliente(std::make_shared<fabel_llm_claude_cli::ClaudeCliClient>(std::move(c)));
    }
    case BackendKind::Mock:
      return Cliente(std::make_shared<fabel_llm_mock::MockChatClient>());
  }
  // Reached only if `valor` holds something outside the enumerators. The switch has no default
  // label, so a compiler can warn when a new kind lacks its case.
  return Cliente(std::make_shared<fabel_llm_mock::MockChatClient>());
}

}  // namespace fabel_llm
