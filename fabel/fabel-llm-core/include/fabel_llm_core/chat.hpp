// The one seam between the system and any language model: the request and reply records, the
// error every backend reports, and the chat-client interface. Clients are immutable once built
// and shared between tasks; a call keeps all its state in its own pending result, so dropping
// that result (or cancelling the task that awaits it) ends the call with nothing reported.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace fabel_llm_core {

enum class ChatRole : std::uint8_t { User = 0, Assistant = 1 };

// A picture attached to a turn; the base64 text is passed on without decoding.
struct ChatImage {
  std::string media_type;
  std::string data_base64;
};

struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string text;
  std::vector<ChatImage> images;
};

struct ChatRequest {
  std::vector<ChatMessage> messages;
  std::optional<std::string> system;  // absent and empty differ: an empty prompt is still sent
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  std::optional<std::uint64_t> timeout_secs;  // replaces the client's own limit for this call
};

struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_write_tokens = 0;
  bool operator==(const TokenUsage&) const = default;
};

struct ChatResponse {
  std::string text;
  std::optional<std::string> stop_reason;
  std::optional<TokenUsage> usage;
};

// Why a call or a client's construction failed. `Network`: no readable answer came;
// `Backend`: an answer came but was an error or unusable.
struct ChatError {
  enum Variante : std::uint8_t { MissingCredential, InvalidCredential, RateLimited, Network, Backend, Cancelled };
  Variante variante = Backend;
  std::string texto;  // the payload; empty for the variants without one
  bool operator==(const ChatError&) const = default;
};

// The display text: "error de red: {}" and the like, the payload inserted unchanged.
std::string mensaje(const ChatError& e);

using ChatResult = base::Resultado<ChatResponse, ChatError>;
using Pendiente = boost::asio::awaitable<ChatResult>;
using OnDelta = std::function<void(std::string_view)>;

class ChatClient {
 public:
  virtual ~ChatClient() = default;

  // The model identifier the client sends (configured or the backend's default).
  virtual std::string_view model_id() const = 0;
  // Whether attachments reach the model; a client answering false leaves them out silently.
  virtual bool ve_imagenes() const = 0;
  // One call. The request and the client are borrowed until the result is ready.
  virtual Pendiente complete(const ChatRequest& pedido) const = 0;
  // As `complete`, handing the reply text to `on_delta` piece by piece, in order, on the task
  // that drives the call. By default: one piece, the whole reply, when it is not empty.
  virtual Pendiente stream(const ChatRequest& pedido, const OnDelta& on_delta) const;
};

}  // namespace fabel_llm_core
