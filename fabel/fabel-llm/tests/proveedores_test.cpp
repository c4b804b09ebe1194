// The four HTTP clients, built by the factory, against the provider stand-in on 127.0.0.1:
// the bytes they send, how they read what comes back, limits, reuse and cancellation.
#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fabel_llm/fabel_llm.hpp"
#include "fabel_llm_http/cliente.hpp"
#include "proveedor.hpp"

namespace fabel_llm {
namespace {

using fabel_llm_core::ChatError;
using prueba::Proveedor;

// The rows of backends() fill this struct by position, so the order of the fields is part of the
// table. A new field belongs at the end with a default, as modelo has, or every row must change.
struct Backend {
  BackendKind kind;
  std::string url;           // given to the factory
  std::string ruta;          // what the stand-in sees
  std::string clave_nombre;  // the header carrying the key, empty when none is sent
  // The whole header value, scheme included: "Bearer sk-prueba" where the key goes in
  // authorization, the bare key where the provider has its own header.
  std::string clave_valor;
  std::string cuerpo_hola;   // the exact body of prueba::hola()
  std::string respuesta;     // a 200 reply whose text is "Hola mundo"
  std::string sobre;         // an error envelope whose message is "Overloaded"
  std::optional<std::string> modelo = std::nullopt;
};

// Other tests pick rows by index (0 Anthropic, 1 Gemini, 2 Cohere, 3 DeepSeek), so a new backend
// goes after these. The expected bodies are compared byte for byte, with members in ascending name
// order, and 0.699999988079071 is how the single-precision value nearest 0.7 reads once widened to
// double. Several replies split "Hola mundo" over two blocks so that the client has to join them,
// and Gemini's third part has no text and must add nothing.
std::vector<Backend> backends() {
  return {
      {BackendKind::Anthropic, "/v1/messages", "/v1/messages", "x-api-key", "sk-prueba",
       R"({"max_tokens":1024,"messages":[{"content":"hola","role":"user"}],"model":"claude-sonnet-4-6","temperature":0.699999988079071})",
       R"({"content":[{"type":"text","text":"Hola"},{"type":"text","text":" mundo"}],"stop_reason":"end_turn"})",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
      {BackendKind::Gemini, "/v1beta/models", "/v1beta/models/gemini-2.5-flash:generateContent", "x-goog-api-key",
       "sk-prueba",
       R"({"contents":[{"parts":[{"text":"hola"}],"role":"user"}],"generationConfig":{"maxOutputTokens":1024,"temperature":0.699999988079071}})",
       R"({"candidates":[{"content":{"parts":[{"text":"Hola"},{"text":" mundo"},{"inlineData":{}}]},"finishReason":"STOP"}]})",
       R"({"error":{"code":503,"message":"Overloaded"}})"},
      {BackendKind::Cohere, "/v2/chat", "/v2/chat", "authorization", "Bearer sk-prueba",
       R"({"max_tokens":1024,"messages":[{"content":"hola","role":"user"}],"model":"command-a-03-2025","temperature":0.699999988079071})",
       R"({"message":{"content":[{"text":"Hola","type":"text"},{"type":"text","text":" mundo"}]},"finish_reason":"COMPLETE"})",
       R"({"message":"Overloaded"})"},
      {BackendKind::DeepSeek, "/chat/completions", "/chat/completions", "authorization", "Bearer sk-prueba",
       R"({"max_tokens":1024,"messages":[{"content":"hola","role":"user"}],"model":"deepseek-chat","temperature":0.699999988079071})",
       R"({"choices":[{"message":{"content":"Hola mundo"},"finish_reason":"stop"}]})",
       R"({"error":{"message":"Overloaded"}})"},
      {BackendKind::Ollama, "/v1/chat/completions", "/v1/chat/completions", "", "",
       R"({"max_tokens":1024,"messages":[{"content":"hola","role":"user"}],"model":"llama3.1","temperature":0.699999988079071})",
       R"({"choices":[{"message":{"content":"Hola mundo"},"finish_reason":"stop"}]})",
       R"({"error":{"message":"Overloaded"}})", "llama3.1"},
  };
}

std::shared_ptr<const fabel_llm_core::ChatClient> cliente(const Backend& b, const Proveedor& p,
                                                          std::string clave = "sk-prueba") {
  auto c = build_client({.kind = b.kind, .model = b.modelo, .api_key = clave, .url = p.url(b.url)});
  EXPECT_TRUE(c.ok());
  return std::move(c).valor();
}

TEST(Proveedores, SendTheExactBodyAndHeadersAndReadTheReply) {
  for (const auto& b : backends()) {
    SCOPED_TRACE(std::string(b.kind.nombre()));
    Proveedor p;
    p.responder({{"estado", 200}, {"cuerpo", b.respuesta}});
    // The temporary shared_ptr lives until the end of this full expression, so the client outlasts
    // the call made through it.
    auto r = prueba::llamar(*cliente(b, p), prueba::hola());
    ASSERT_TRUE(r.ok()) << fabel_llm_core::mensaje(r.error());
    EXPECT_EQ(r->text, "Hola mundo");
    const auto pedidos = p.pedidos();
    // ASSERT rather than EXPECT, because the lines below index the first request and an empty log
    // would read out of bounds.
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].ruta, b.ruta);
    EXPECT_EQ(pedidos[0].cuerpo, b.cuerpo_hola);
    EXPECT_EQ(pedidos[0].cabecera("content-type"), "application/json");
    // An Expect header would ask the server for a go-ahead before the body is sent; the clients
    // must send the body without that exchange.
    EXPECT_FALSE(pedidos[0].cabecera("expect").has_value());
    if (b.clave_nombre.empty()) {
      EXPECT_FALSE(pedidos[0].cabecera("authorization").has_value());  // Ollama: a given key is not sent
    } else {
      EXPECT_EQ(pedidos[0].cabecera(b.clave_nombre), b.clave_valor);
    }
    if (b.kind == BackendKind::Anthropic) {
      EXPECT_EQ(pedidos[0].cabecera("anthropic-version"), "2023-06-01");
    }
  }
}

// The status alone settles 401, 403 and 429: their error text is empty even when the envelope
// carries a message. Every other failing status here becomes a Backend error reading "HTTP
// {status} {reason}: {detail}", where the detail is the envelope's message or, if the body is not
// such an envelope, the body itself.
TEST(Proveedores, DecideByStatusAndReadTheErrorEnvelope) {
  struct Caso {
    int estado;
    std::string cuerpo;  // "{sobre}" stands for the backend's envelope
    ChatError esperado;
  };
  const std::string html = "<html><body>Bad Gateway</body></html>";
  // 529 has no registered reason phrase, so the placeholder stands in its place. The HTML page is
  // not JSON and is passed on whole. In the last case the byte 0xFF is not valid UTF-8 and comes
  // out as U+FFFD, the three bytes EF BF BD.
  const std::vector<Caso> casos = {
      {401, "{sobre}", {ChatError::InvalidCredential, ""}},
      {403, "whatever", {ChatError::InvalidCredential, ""}},
      {429, "{sobre}", {ChatError::RateLimited, ""}},
      {500, "{sobre}", {ChatError::Backend, "HTTP 500 Internal Server Error: Overloaded"}},
      {529, "{sobre}", {ChatError::Backend, "HTTP 529 <unknown status code>: Overloaded"}},
      {502, html, {ChatError::Backend, "HTTP 502 Bad Gateway: " + html}},
      {400, "bad\xff", {ChatError::Backend, "HTTP 400 Bad Request: bad\xef\xbf\xbd"}},
  };
  for (const auto& b : backends()) {
    Proveedor p;
    // One client serves all the cases of a backend, so this also shows that a failed call leaves
    // it usable for the next.
    auto c = cliente(b, p);
    for (const auto& caso : casos) {
      SCOPED_TRACE(std::string(b.kind.nombre()) + " " + std::to_string(caso.estado));
      const std::string cuerpo = caso.cuerpo == "{sobre}" ? b.sobre : caso.cuerpo;
      p.responder({{"estado", caso.estado},
                   {"cuerpo_b64", base::base64({reinterpret_cast<const unsigned char*>(cuerpo.data()), cuerpo.size()})}});
      auto r = prueba::llamar(*c, prueba::hola());
      ASSERT_FALSE(r.ok());
      // Compares the whole error, variant and text together, so a changed word in the message
      // fails here.
      EXPECT_EQ(r.error(), caso.esperado);
    }
    // An envelope without its message gives an empty detail.
    p.responder({{"estado", 502}, {"cuerpo", b.kind == BackendKind::Cohere ? "{}" : R"({"error":{}})"}});
    // Cohere keeps its message at the top level and the others keep it under "error", hence the
    // two shapes of an envelope without one.
    auto r = prueba::llamar(*c, prueba::hola());
    ASSERT_FALSE(r.ok());
    // The separator and its space stay even with nothing after them.
    EXPECT_EQ(r.error().texto, "HTTP 502 Bad Gateway: ");
    // A 2xx body that is not the reply record.
    p.responder({{"estado", 200}, {"cuerpo", "[]"}});
    r = prueba::llamar(*c, prueba::hola());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().variante, ChatError::Backend);
    // rfind(prefix, 0) == 0 tests that the text starts with the prefix. What follows is the
    // parser's own wording and is left open, but printed on failure.
    EXPECT_EQ(r.error().texto.rfind("parseo response: ", 0), 0u) << r.error().texto;
    // A body cut short.
    p.responder({{"estado", 200}, {"cuerpo", b.respuesta}, {"cortado", true}});
    r = prueba::llamar(*c, prueba::hola());
    ASSERT_FALSE(r.ok());
    // The status was 200, yet a transfer that breaks off counts as Network, not Backend: the
    // provider's answer was never fully received.
    EXPECT_EQ(r.error().variante, ChatError::Network);
    EXPECT_EQ(r.error().texto.rfind("leer body: ", 0), 0u) << r.error().texto;
  }
}

TEST(Proveedores, EmptyRepliesAndTheirOwnErrors) {
  const auto bs = backends();
  // Holds a reference into bs, so that vector must be a named local that outlives the cases;
  // binding to an element of a temporary backends() would dangle.
  struct Caso {
    const Backend& b;
    std::string cuerpo;
    std::optional<std::string> error;  // else the empty text
  };
  // A reply with no candidates or no choices at all is an error, but one that has an entry without
  // text, such as Gemini's SAFETY stop or a null content, succeeds with "". Anthropic's empty
  // content list is also a success.
  const std::vector<Caso> casos = {
      {bs[0], R"({"content":[]})", std::nullopt},
      {bs[1], R"({"candidates":[]})", "response sin candidates"},
      {bs[1], R"({})", "response sin candidates"},
      {bs[1], R"({"candidates":[{"finishReason":"SAFETY"}]})", std::nullopt},
      {bs[2], R"({"message":{}})", std::nullopt},
      {bs[3], R"({"choices":[]})", "response sin choices"},
      {bs[3], R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})", std::nullopt},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cuerpo);
    Proveedor p;
    p.responder({{"estado", 200}, {"cuerpo", caso.cuerpo}});
    auto c = cliente(caso.b, p);
    int piezas = 0;
    // The callback is a named object because its address is passed to the call and must stay valid
    // until the call ends.
    const fabel_llm_core::OnDelta contar = [&](std::string_view) { ++piezas; };
    auto r = prueba::llamar(*c, prueba::hola(), &contar);
    // An empty reply must not call the callback at all, not even once with an empty piece.
    EXPECT_EQ(piezas, 0);
    if (caso.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (ChatError{ChatError::Backend, *caso.error}));
    } else {
      ASSERT_TRUE(r.ok()) << fabel_llm_core::mensaje(r.error());
      EXPECT_EQ(r->text, "");
    }
  }
}

// Pins which deviations from each provider's format are tolerated and which make the reply
// unreadable. Unknown members and a null or missing usage pass; a wrong type, a repeated member or
// a missing required one does not.
TEST(Proveedores, ReadRepliesStrictly) {
  using U = fabel_llm_core::TokenUsage;
  const auto bs = backends();
  struct Caso {
    // Index into backends(), and so into the clients built below in the same order.
    std::size_t backend;
    std::string cuerpo;
    std::optional<std::string> stop;
    // The four counts are input, output, cache read and cache creation, as the Anthropic row with
    // 5, 2, 7 and 1 shows. No value means that no usage was reported, which differs from U{}, a
    // usage of zeros.
    std::optional<U> uso;
    bool legible = true;  // else "parseo response: …"
  };
  // 4294967296 is 2^32, one past the largest 32-bit unsigned value; it must be refused, not
  // wrapped to 0. Anthropic's usage needs both of its main counts, while Gemini's and the chat
  // completions' take a missing count as 0. For the latter, prompt_cache_hit_tokens wins over
  // cached_tokens: 4 and 7 together give 4, and 7 is used only when the first is absent.
  const std::vector<Caso> casos = {
      // Anthropic: usage with and without the cache counts, a non-text block, a repeated member.
      {0, R"({"content":[],"stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":2}})", "end_turn", U{5, 2, 0, 0}},
      {0, R"({"content":[],"usage":{"input_tokens":5,"output_tokens":2,"cache_read_input_tokens":7,"cache_creation_input_tokens":1}})",
       std::nullopt, U{5, 2, 7, 1}},
      {0, R"({"content":[],"usage":null,"stop_reason":null})", std::nullopt, std::nullopt},
      {0, R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"x"}]})", {}, {}, false},
      {0, R"({"content":[{"text":"a"}]})", {}, {}, false},
      {0, R"({"content":[],"content":[]})", {}, {}, false},
      {0, R"({"content":[],"usage":{"input_tokens":5}})", {}, {}, false},
      {0, R"({"content":[],"usage":{"input_tokens":5,"output_tokens":4294967296}})", {}, {}, false},
      // Gemini: usage null, empty, partial; candidates null.
      {1, R"({"candidates":[{}],"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":3,"otro":1}})", std::nullopt, U{12, 3, 0, 0}},
      {1, R"({"candidates":[{}],"usageMetadata":null})", std::nullopt, std::nullopt},
      {1, R"({"candidates":[{}],"usageMetadata":{"cachedContentTokenCount":4}})", std::nullopt, U{0, 0, 4, 0}},
      {1, R"({"candidates":null})", {}, {}, false},
      {1, R"({"candidates":[{"content":{"parts":null}}]})", {}, {}, false},
      // Cohere: tokens absent, null, empty; no message; a non-text block.
      {2, R"({"message":{},"usage":{"tokens":{"input_tokens":10,"output_tokens":4}}})", std::nullopt, U{10, 4, 0, 0}},
      {2, R"({"message":{},"usage":{"billed_units":{}}})", std::nullopt, std::nullopt},
      {2, R"({"message":{},"usage":{"tokens":null}})", std::nullopt, std::nullopt},
      {2, R"({"message":{},"usage":{"tokens":{}}})", std::nullopt, U{}},
      {2, R"({"finish_reason":"COMPLETE"})", {}, {}, false},
      {2, R"({"message":{"content":[{"type":"tool_call"}]}})", {}, {}, false},
      // Chat completions: the cache counts, usage empty and null, a second choice ignored.
      {3, R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_cache_hit_tokens":4,"prompt_tokens_details":{"cached_tokens":7}}})",
       std::nullopt, U{10, 5, 4, 0}},
      {3, R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":7}}})", std::nullopt,
       U{10, 0, 7, 0}},
      {3, R"({"choices":[{"message":{}}],"usage":{}})", std::nullopt, U{}},
      {3, R"({"choices":[{"message":{},"finish_reason":"stop"},{"message":{"content":"otra"}}],"usage":null})", "stop",
       std::nullopt},
      {3, R"({"choices":[{}]})", {}, {}, false},
      {3, R"({"choices":[{"message":{"content":1}}]})", {}, {}, false},
  };
  Proveedor p;
  std::vector<std::shared_ptr<const fabel_llm_core::ChatClient>> clientes;
  for (const auto& b : bs) clientes.push_back(cliente(b, p));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cuerpo);
    p.responder({{"estado", 200}, {"cuerpo", c.cuerpo}});
    auto r = prueba::llamar(*clientes[c.backend], prueba::hola());
    if (!c.legible) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().texto.rfind("parseo response: ", 0), 0u) << r.error().texto;
      // The stop and usage columns of an unreadable row are only placeholders, so they must not be
      // compared.
      continue;
    }
    ASSERT_TRUE(r.ok()) << fabel_llm_core::mensaje(r.error());
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->stop_reason, c.stop);
    EXPECT_EQ(r->usage, c.uso);
  }
}

TEST(Proveedores, StreamHandsTheWholeReplyOnce) {
  // Copies the row out, since the vector returned by backends() is gone at the end of this
  // statement.
  const auto b = backends()[3];
  Proveedor p;
  p.responder({{"estado", 200}, {"cuerpo", b.respuesta}});
  std::vector<std::string> piezas;
  // Each piece is copied into a string of its own, because the view need not stay valid after the
  // callback returns.
  const fabel_llm_core::OnDelta juntar = [&](std::string_view t) { piezas.emplace_back(t); };
  auto r = prueba::llamar(*cliente(b, p), prueba::hola(), &juntar);
  ASSERT_TRUE(r.ok());
  // Comparing the whole vector checks the number of pieces too: the text must arrive as one piece,
  // not split or repeated.
  EXPECT_EQ(piezas, std::vector<std::string>{"Hola mundo"});
}

// A line break inside a key could end its header and start another, so such keys are refused. The
// refusal comes from the call, not the factory: cliente() still expects the build to succeed.
TEST(Proveedores, AKeyWithAControlByteSendsNothing) {
  for (const auto& b : backends()) {
    if (b.clave_nombre.empty()) continue;
    SCOPED_TRACE(std::string(b.kind.nombre()));
    Proveedor p;
    // The explicit length 4 keeps the NUL and the x after it; built from the literal alone, the
    // string would stop at "sk" and be a valid key.
    for (const std::string& clave : std::vector<std::string>{"sk\n", "s\rk", std::string("sk\0x", 4), "sk\x7f"}) {
      auto r = prueba::llamar(*cliente(b, p, clave), prueba::hola());
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (ChatError{ChatError::Backend, "api key con bytes inválidos"}));
    }
    EXPECT_TRUE(p.pedidos().empty());
    // A tab and bytes above 0x7F pass.
    p.responder({{"estado", 200}, {"cuerpo", b.respuesta}});
    // A tab is allowed inside a header value although it lies below 0x20, and C3 B1 is the UTF-8
    // form of ñ.
    EXPECT_TRUE(prueba::llamar(*cliente(b, p, "sk\t\xc3\xb1"), prueba::hola()).ok());
  }
}

TEST(Proveedores, AKeyTravelsOverPlainHttpOnlyToThisMachine) {
  auto c = build_client({.kind = BackendKind::Anthropic, .api_key = "sk-prueba", .url = "http://192.0.2.1/v1/messages"});
  ASSERT_TRUE(c.ok());
  auto r = prueba::llamar(**c, prueba::hola());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variante, ChatError::Network);
  EXPECT_EQ(r.error().texto, "POST messages: la clave solo viaja por https o a esta máquina");
  EXPECT_TRUE(fabel_llm_http::destino_para_secretos("http://localhost:8/x"));
  EXPECT_TRUE(fabel_llm_http::destino_para_secretos("http://[::1]:8/x"));
  EXPECT_TRUE(fabel_llm_http::destino_para_secretos("https://example.com/x"));
  // The host starts like a loopback address but is an ordinary DNS name, which a check for the
  // prefix "127." would wrongly accept.
  EXPECT_FALSE(fabel_llm_http::destino_para_secretos("http://127.example.com/x"));
}

TEST(Proveedores, ASlowHeadFailsBeforeTheHead) {
  const auto b = backends()[0];
  Proveedor p;
  p.responder({{"estado", 200}, {"cuerpo", b.respuesta}, {"demora_cabeza", 8}});
  const auto antes = std::chrono::steady_clock::now();
  auto r = prueba::llamar(*cliente(b, p), prueba::hola(5));
  const auto duro = std::chrono::steady_clock::now() - antes;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variante, ChatError::Network);
  // The "POST messages: " prefix marks a failure before the head; once the head is in, the prefix
  // is "leer body: ", as the next test expects.
  EXPECT_EQ(r.error().texto.rfind("POST messages: ", 0), 0u) << r.error().texto;
  EXPECT_GE(duro, std::chrono::seconds(5));
  EXPECT_LT(duro, std::chrono::seconds(7));
}

TEST(Proveedores, ASlowBodyFailsWhileReading) {
  const auto b = backends()[2];
  Proveedor p;
  // Only the body is late here, so the same 5 s limit runs out after the head has been received.
  p.responder({{"estado", 200}, {"cuerpo", b.respuesta}, {"demora_cuerpo", 8}});
  auto r = prueba::llamar(*cliente(b, p), prueba::hola(5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variante, ChatError::Network);
  EXPECT_EQ(r.error().texto.rfind("leer body: ", 0), 0u) << r.error().texto;
}

TEST(Proveedores, ConcurrentCallsShareTheConnections) {
  const auto b = backends()[3];
  Proveedor p;
  p.responder({{"estado", 200}, {"cuerpo", b.respuesta}});
  auto c = cliente(b, p);
  // A single thread runs this context, so the coroutines can add to bien without a lock.
  boost::asio::io_context io;
  int bien = 0;
  for (int ola = 0; ola < 2; ++ola) {
    for (int i = 0; i < 50; ++i)
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            // The request lives in the coroutine's own frame and so stays valid while the call is
            // suspended.
            const auto pedido = prueba::hola();
            auto r = co_await c->complete(pedido);
            bien += r.ok();
          },
          boost::asio::detached);
    io.run();
    // run() leaves the context stopped once it has no work, and without restart() the second
    // wave's run() would return at once.
    io.restart();
  }
  EXPECT_EQ(bien, 100);
  EXPECT_EQ(p.pedidos().size(), 100u);
  // Without reuse, 100 calls would open 100 connections. The bound is not an equality because a
  // call may also pick up a connection freed within its own wave.
  EXPECT_LE(p.conexiones(), 50);  // the second wave found the first one's connections
}

TEST(Proveedores, ADroppedCallEndsItsTransfer) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto b = backends()[0];
  Proveedor p;
  // The reply never ends, so only the timer can finish the race.
  p.responder({{"estado", 200}, {"sin_fin", true}});
  auto c = cliente(b, p);
  boost::asio::io_context io;
  bool gano_el_reloj = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const auto pedido = prueba::hola();
        boost::asio::steady_timer reloj(io, std::chrono::milliseconds(300));
        // The || operator cancels the loser once one side completes, and that cancellation is what
        // must reach the transfer. as_tuple returns the timer's error code as a value instead of
        // throwing it. Index 0 is the call, 1 the timer.
        auto r = co_await (c->complete(pedido) || reloj.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
        gano_el_reloj = r.index() == 1;
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(gano_el_reloj);
  for (int i = 0; i < 100 && !p.cortada(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(p.cortada());
}

TEST(Proveedores, TheKeyShowsInNoOutput) {
  const std::string secreto = "sk-SECRETO-4321";
  Proveedor p;
  p.responder({{"estado", 401}, {"cuerpo", "no"}});
  const std::string dev = TEST_BIN_DIR "/fabel-dev";
  for (const std::string& args :
       {"anthropic --url " + p.url("/v1/messages") + " --key " + secreto + " hola",
        "gemini --url http://192.0.2.1/v1beta/models --key " + secreto + " hola",
        "cohere --url http://127.0.0.1:9/v2/chat --key " + secreto + " hola",
        "deepseek --url 'ht tp://x' --key " + secreto + " hola"}) {
    // 2>&1 folds standard error into the captured output, so both streams are searched for the
    // key.
    auto e = base::prueba::ejecutar(dev + " " + args + " 2>&1");
    EXPECT_EQ(e.codigo, 1) << args;
    EXPECT_EQ(e.salida.find(secreto), std::string::npos) << e.salida;
  }
}

TEST(Proveedores, HttpsWithATestAuthority) {
  base::prueba::CarpetaTemporal d;
  const std::string dir = d.ruta().string();
  // Makes a throwaway authority and a server certificate signed by it. The address has to be in
  // subjectAltName, since that is where a client looks for an IP address; the common name alone
  // would not match. The && chain stops at the first failing step, so one exit code covers them
  // all.
  const std::string orden =
      "cd " + dir +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=prueba-ca 2>/dev/null"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr "
      "-subj /CN=127.0.0.1 2>/dev/null"
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext"
      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext "
      "2>/dev/null";
  ASSERT_EQ(base::prueba::ejecutar(orden).codigo, 0);
  Proveedor p(dir + "/srv.pem", dir + "/srv.key");
  p.responder({{"estado", 200}, {"cuerpo", "{\"ok\":1}"}});
  // Builds a new client for each call, so the options of one call, and any connection it opened,
  // do not carry over to the next.
  auto pedir = [&](fabel_llm_http::Opciones o) {
    auto http = fabel_llm_http::Cliente::crear(o);
    boost::asio::io_context io;
    // Starts as a failure, so a coroutine that never stored its result could not pass for a
    // success.
    fabel_llm_http::Salida s = base::fallo(ChatError{});
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          fabel_llm_http::Pedido pedido{.url = p.url("/x", "https"), .cuerpo = "{}", .etiqueta = "x", .lleva_clave = true};
          s = co_await (*http)->post(std::move(pedido));
        },
        boost::asio::detached);
    io.run();
    return s;
  };
  auto bien = pedir({.ca = dir + "/ca.pem"});
  // A body past the cap is not read whole.
  p.responder({{"estado", 200}, {"cuerpo", std::string(5000, 'x')}});
  // The body is 5000 bytes against a cap of 1000. The status is 200, but passing the cap is
  // reported as a Network error from the reading phase.
  auto grande = pedir({.tope_cuerpo = 1000, .ca = dir + "/ca.pem"});
  ASSERT_FALSE(grande.ok());
  EXPECT_EQ(grande.error(), (ChatError{ChatError::Network, "leer body: el cuerpo pasa de 1000 bytes"}));
  p.responder({{"estado", 200}, {"cuerpo", "{\"ok\":1}"}});
  bien = pedir({.ca = dir + "/ca.pem"});
  ASSERT_TRUE(bien.ok()) << bien.error().texto;
  EXPECT_EQ(bien->estado, 200u);
  EXPECT_EQ(bien->cuerpo, "{\"ok\":1}");
  auto mal = pedir({});  // the system's authorities do not know the test one
  ASSERT_FALSE(mal.ok());
  // The certificate is refused during the handshake, before any head, hence the "POST " prefix;
  // the x is the request's etiqueta.
  EXPECT_EQ(mal.error().texto.rfind("POST x: ", 0), 0u) << mal.error().texto;
}

}  // namespace
}  // namespace fabel_llm
