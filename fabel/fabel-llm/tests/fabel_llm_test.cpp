// Backend names, the factory's rows, and the request bodies each provider client writes.
#include <cstdlib>

#include <gtest/gtest.h>

#include "fabel_llm/fabel_llm.hpp"
#include "fabel_llm_anthropic/anthropic.hpp"
#include "fabel_llm_claude_cli/claude_cli.hpp"
#include "fabel_llm_cohere/cohere.hpp"
#include "fabel_llm_gemini/gemini.hpp"
#include "fabel_llm_openai_compatible/openai_compatible.hpp"
#include "proveedor.hpp"

namespace fabel_llm {
namespace {

using fabel_llm_core::ChatError;
using fabel_llm_core::ChatRequest;
using fabel_llm_core::ChatRole;

// Sets or unsets environment variables for one test and puts them back afterwards.
class Entorno {
 public:
  // The old value must be saved before the change; a null `v` unsets the variable.
  void poner(const char* n, const char* v) {
    guardar(n);
    v ? ::setenv(n, v, 1) : ::unsetenv(n);
  }
  ~Entorno() {
    for (auto& [n, v] : antes_) v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
  }

 private:
  // Copies the value, because the pointer from getenv may stop being valid after a later setenv or
  // unsetenv. An unset variable is kept as nullopt, distinct from one set to the empty string.
  void guardar(const char* n) {
    const char* v = std::getenv(n);
    antes_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> antes_;
};

// Each row compares presence first and the kind only when both sides have one, so a wrong miss is
// reported without reading an empty optional.
TEST(BackendKind, ParsesTheNamesInAnyCase) {
  struct Caso {
    std::string_view nombre;
    std::optional<BackendKind::Valor> esperado;
  };
  // The misses mark the limits of matching: spaces around a name are not trimmed, "claude" does
  // not match as a prefix of "claude-cli", and the stray byte in "MOCK\xff" becomes a replacement
  // character, so the name no longer equals "mock".
  for (const Caso& c : std::initializer_list<Caso>{{"Anthropic", BackendKind::Anthropic},
                                                   {"ANTHROPIC", BackendKind::Anthropic},
                                                   {"anthropic", BackendKind::Anthropic},
                                                   {"Google", BackendKind::Gemini},
                                                   {"gemini", BackendKind::Gemini},
                                                   {"deepseek", BackendKind::DeepSeek},
                                                   {"Cohere", BackendKind::Cohere},
                                                   {"OLLAMA", BackendKind::Ollama},
                                                   {"Claude-Code", BackendKind::ClaudeCli},
                                                   {"claudecli", BackendKind::ClaudeCli},
                                                   {"CLAUDECODE", BackendKind::ClaudeCli},
                                                   {"claude-cli", BackendKind::ClaudeCli},
                                                   {"Mock", BackendKind::Mock},
                                                   {" anthropic", std::nullopt},
                                                   {"anthropic ", std::nullopt},
                                                   {"claude", std::nullopt},
                                                   {"openai", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"MOCK\xff", std::nullopt}}) {
    auto r = BackendKind::parse(c.nombre);
    EXPECT_EQ(r.has_value(), c.esperado.has_value()) << c.nombre;
    if (r && c.esperado) {
      EXPECT_EQ(r->valor, *c.esperado) << c.nombre;
    }
  }
  // Four spellings parse to ClaudeCli, but the way back gives the hyphenated one alone.
  EXPECT_EQ(BackendKind(BackendKind::ClaudeCli).nombre(), "claude-cli");
}

TEST(BuildClient, ReportsMissingKeysAndTheOllamaModel) {
  // Clears every key variable the four backends may read, so that keys set on the developer's
  // machine cannot make a build succeed.
  Entorno e;
  for (const char* n : {"ANTHROPIC_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY", "COHERE_API_KEY", "DEEPSEEK_API_KEY"})
    e.poner(n, nullptr);
  struct Caso {
    BackendKind::Valor kind;
    std::string display;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {BackendKind::Anthropic, "inicialización del backend falló: falta credencial del backend: ANTHROPIC_API_KEY"},
           {BackendKind::Gemini,
            "inicialización del backend falló: falta credencial del backend: GEMINI_API_KEY (o GOOGLE_API_KEY)"},
           {BackendKind::Cohere, "inicialización del backend falló: falta credencial del backend: COHERE_API_KEY"},
           {BackendKind::DeepSeek, "inicialización del backend falló: falta credencial del backend: DEEPSEEK_API_KEY"}}) {
    // Only the kind is given, so each client has to look for its key in the environment and fail
    // there.
    auto r = build_client({.kind = c.kind});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().variante, BuildError::Chat);
    EXPECT_EQ(mensaje(r.error()), c.display);
  }
  // A key and a URL do not make up for the missing model. The failure is of the Config variant,
  // hence the other prefix in the display.
  auto o = build_client({.kind = BackendKind::Ollama, .api_key = "k", .url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(o.ok());
  const std::string texto = "Ollama exige `model` explícito (p.ej. \"llama3.1\", \"qwen2.5\") — sin default seguro";
  // The size counts UTF-8 bytes: 81 characters, plus one more byte for "í" and two more for the
  // long dash, make 84.
  EXPECT_EQ(texto.size(), 84u);
  EXPECT_EQ(mensaje(o.error()), "config incompleta: " + texto);
}

TEST(BuildClient, AppliesModelUrlAndKeysByKind) {
  Entorno e;
  // Set but empty, which must count as present: the Google variable is a fallback for an unset one
  // only, as the second build below checks.
  e.poner("GEMINI_API_KEY", "");
  e.poner("GOOGLE_API_KEY", "google");
  e.poner("DEEPSEEK_API_KEY", "ds");
  e.poner("CLAUDE_CLI_BIN", "/opt/claude");

  auto g = build_client({.kind = BackendKind::Gemini, .model = "gemini-x"});
  ASSERT_TRUE(g.ok());
  // The first `*` opens the result and the second the shared pointer. A cast to a reference throws
  // std::bad_cast on a wrong client type, so a mistaken switch case fails the test at this line.
  const auto& gc = dynamic_cast<const fabel_llm_gemini::GeminiClient&>(**g);
  EXPECT_EQ(gc.api_key, "");  // an empty GEMINI_API_KEY wins
  EXPECT_EQ(gc.model_id(), "gemini-x");

  // With the first variable gone, the same build has to fall back to GOOGLE_API_KEY.
  e.poner("GEMINI_API_KEY", nullptr);
  auto g2 = build_client({.kind = BackendKind::Gemini});
  EXPECT_EQ(dynamic_cast<const fabel_llm_gemini::GeminiClient&>(**g2).api_key, "google");

  // DeepSeek without a key ignores the URL; with one it uses it.
  auto d = build_client({.kind = BackendKind::DeepSeek, .url = "http://127.0.0.1:1/x"});
  const auto& dc = dynamic_cast<const fabel_llm_openai_compatible::OpenAiCompatibleClient&>(**d);
  EXPECT_EQ(dc.endpoint, fabel_llm_openai_compatible::kDeepSeekEndpoint);
  // Comparing an optional with a plain string also checks presence: an empty optional would not be
  // equal.
  EXPECT_EQ(dc.api_key, "ds");
  EXPECT_EQ(dc.model_id(), "deepseek-chat");
  auto d2 = build_client({.kind = BackendKind::DeepSeek, .api_key = "k", .url = "http://127.0.0.1:1/x"});
  EXPECT_EQ(dynamic_cast<const fabel_llm_openai_compatible::OpenAiCompatibleClient&>(**d2).endpoint, "http://127.0.0.1:1/x");

  auto ol = build_client({.kind = BackendKind::Ollama, .model = "qwen2.5", .api_key = "k"});
  const auto& oc = dynamic_cast<const fabel_llm_openai_compatible::OpenAiCompatibleClient&>(**ol);
  // Written out because the factory's constant is private to its source file; a change there has
  // to be repeated here. The key "k" given above must not reach the client.
  EXPECT_EQ(oc.endpoint, "http://127.0.0.1:11434/v1/chat/completions");
  EXPECT_FALSE(oc.api_key.has_value());

  auto cl = build_client({.kind = BackendKind::ClaudeCli, .model = "opus"});
  const auto& cc = dynamic_cast<const fabel_llm_claude_cli::ClaudeCliClient&>(**cl);
  // Without a URL the program comes from CLAUDE_CLI_BIN; the next build shows that a URL wins over
  // it.
  EXPECT_EQ(cc.programa, "/opt/claude");
  EXPECT_EQ(cc.model_id(), "claude-cli:opus");
  auto cl2 = build_client({.kind = BackendKind::ClaudeCli, .url = "mi-claude"});
  EXPECT_EQ(dynamic_cast<const fabel_llm_claude_cli::ClaudeCliClient&>(**cl2).programa, "mi-claude");

  // Every setting is filled in to show that the mock keeps its own model id whatever the
  // configuration says.
  auto m = build_client({.kind = BackendKind::Mock, .model = "x", .api_key = "k", .url = "u"});
  EXPECT_EQ((*m)->model_id(), "fabel-llm-mock");
  EXPECT_FALSE((*m)->ve_imagenes());

  // The empty key also counts as given, so the build succeeds without consulting
  // ANTHROPIC_API_KEY, which this test leaves as it finds it.
  auto a = build_client({.kind = BackendKind::Anthropic, .model = "", .api_key = ""});
  EXPECT_EQ((*a)->model_id(), "");  // an empty model is a given one
}

TEST(Mock, EchoesTheLastUserMessage) {
  auto m = std::move(build_client({.kind = BackendKind::Mock})).valor();
  // The assistant's message comes last on purpose: the search from the back must pass over "x" and
  // stop at "hola".
  ChatRequest p{.messages = {{ChatRole::User, "hola", {}}, {ChatRole::Assistant, "x", {}}}};
  auto r = prueba::llamar(*m, p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "mock:: hola");
  EXPECT_EQ(r->stop_reason, "mock_end");
  EXPECT_EQ(r->usage, fabel_llm_core::TokenUsage{});
  int piezas = 0;
  // The mock overrides `complete` but not `stream`, so this exercises the streaming inherited from
  // the base class, which must deliver the whole reply as one piece.
  const fabel_llm_core::OnDelta contar = [&](std::string_view t) {
    ++piezas;
    EXPECT_EQ(t, "mock:: ");
  };
  // A request without messages still succeeds and gives the bare prefix, both as the piece and as
  // the final text.
  EXPECT_EQ(prueba::llamar(*m, ChatRequest{}, &contar)->text, "mock:: ");
  EXPECT_EQ(piezas, 1);
}

// Bodies are compared as exact strings with their keys in alphabetical order, so a change in key
// order or number format fails here even if the JSON means the same.
TEST(Payload, EachProviderWritesItsBody) {
  const fabel_llm_core::ChatImage png{"image/png", "iVBORw0K"};
  const fabel_llm_core::ChatImage jpg{"image/jpeg", "/9j/"};
  // Empty text and an empty system prompt are present values, and the expected bodies keep both.
  // The temperature is a float widened to double, which is why 0.2f is written as
  // 0.20000000298023224.
  const ChatRequest vacio_con_imagen{.messages = {{ChatRole::User, "", {png}}}, .system = "", .max_tokens = 5, .temperature = 0.2f};
  const ChatRequest dos_turnos{.messages = {{ChatRole::User, "a", {png, jpg}}, {ChatRole::Assistant, "b", {}}},
                               .system = "sé breve", .max_tokens = 7, .temperature = 1.0f};
  // JSON has no number for infinity, so the temperature is expected as null. The system prompt is
  // unset here, and its key must be left out altogether.
  const ChatRequest sin_nada{.max_tokens = 1, .temperature = std::numeric_limits<float>::infinity()};

  auto a = std::move(fabel_llm_anthropic::AnthropicClient::with_api_key("k")).valor();
  // With caching on, as it is by default, the system prompt is a list of blocks carrying
  // `cache_control`. Images go before the text of their message.
  EXPECT_EQ(fabel_llm_anthropic::construir_payload(a, vacio_con_imagen),
            R"({"max_tokens":5,"messages":[{"content":[{"source":{"data":"iVBORw0K","media_type":"image/png","type":"base64"},"type":"image"},{"text":"","type":"text"}],"role":"user"}],"model":"claude-sonnet-4-6","system":[{"cache_control":{"type":"ephemeral"},"text":"","type":"text"}],"temperature":0.20000000298023224})");
  EXPECT_EQ(fabel_llm_anthropic::construir_payload(a, sin_nada),
            R"({"max_tokens":1,"messages":[],"model":"claude-sonnet-4-6","temperature":null})");
  // With caching off the system prompt becomes a plain string. The assistant's turn, which has no
  // images, is a plain string as well.
  a.cache_system = false;
  EXPECT_EQ(fabel_llm_anthropic::construir_payload(a, dos_turnos),
            R"({"max_tokens":7,"messages":[{"content":[{"source":{"data":"iVBORw0K","media_type":"image/png","type":"base64"},"type":"image"},{"source":{"data":"/9j/","media_type":"image/jpeg","type":"base64"},"type":"image"},{"text":"a","type":"text"}],"role":"user"},{"content":"b","role":"assistant"}],"model":"claude-sonnet-4-6","system":"sé breve","temperature":1.0})");

  // Gemini's order is the reverse, text before images. The body names no model, which is why the
  // function takes no client.
  EXPECT_EQ(fabel_llm_gemini::construir_payload(vacio_con_imagen),
            R"({"contents":[{"parts":[{"text":""},{"inlineData":{"data":"iVBORw0K","mimeType":"image/png"}}],"role":"user"}],"generationConfig":{"maxOutputTokens":5,"temperature":0.20000000298023224},"systemInstruction":{"parts":[{"text":""}]}})");
  // The assistant's role is written as "model" here, and the system prompt stays outside the list
  // of turns.
  EXPECT_EQ(fabel_llm_gemini::construir_payload(dos_turnos),
            R"({"contents":[{"parts":[{"text":"a"},{"inlineData":{"data":"iVBORw0K","mimeType":"image/png"}},{"inlineData":{"data":"/9j/","mimeType":"image/jpeg"}}],"role":"user"},{"parts":[{"text":"b"}],"role":"model"}],"generationConfig":{"maxOutputTokens":7,"temperature":1.0},"systemInstruction":{"parts":[{"text":"sé breve"}]}})");

  auto c = std::move(fabel_llm_cohere::CohereClient::with_api_key("k")).valor();
  // Both images are dropped, and the system prompt becomes the first message.
  EXPECT_EQ(fabel_llm_cohere::construir_payload(c, dos_turnos),
            R"({"max_tokens":7,"messages":[{"content":"sé breve","role":"system"},{"content":"a","role":"user"},{"content":"b","role":"assistant"}],"model":"command-a-03-2025","temperature":1.0})");
  auto o = fabel_llm_openai_compatible::OpenAiCompatibleClient::custom("http://127.0.0.1:1/x", std::nullopt, "m");
  // The user message stays in the list with empty content even though its only image is left out.
  EXPECT_EQ(fabel_llm_openai_compatible::construir_payload(o, vacio_con_imagen),
            R"({"max_tokens":5,"messages":[{"content":"","role":"system"},{"content":"","role":"user"}],"model":"m","temperature":0.20000000298023224})");
}

}  // namespace
}  // namespace fabel_llm
