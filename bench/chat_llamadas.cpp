// The pelmo side of chat.sh: N `complete` calls on one chat-completions client (no key) to URL,
// at most C at once; prints the seconds they took. Every call must succeed.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fabel_llm/fabel_llm.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: chat_llamadas URL N C\n");
    return 2;
  }
  auto cliente = fabel_llm::build_client({.kind = fabel_llm::BackendKind::Ollama, .model = "m", .url = argv[1]});
  if (!cliente) return 1;
  const int n = std::atoi(argv[2]), c = std::atoi(argv[3]);
  const fabel_llm_core::ChatRequest pedido{.messages = {{fabel_llm_core::ChatRole::User, "hola", {}}},
                                           .max_tokens = 1024, .temperature = 0.2f};
  boost::asio::io_context io;
  int hechas = 0, fallidas = 0;
  const auto inicio = std::chrono::steady_clock::now();
  for (int w = 0; w < c; ++w)
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          while (hechas < n) {
            ++hechas;
            auto r = co_await (*cliente)->complete(pedido);
            if (!r) ++fallidas;
          }
        },
        boost::asio::detached);
  io.run();
  const std::chrono::duration<double> duro = std::chrono::steady_clock::now() - inicio;
  std::printf("%.4f\n", duro.count());
  return fallidas == 0 ? 0 : 1;
}
