// fabel-dev BACKEND [--model M] [--key K] [--url U] [--system S] [--max-tokens N]
//           [--temperature T] [--timeout S] [--stream] TEXT
// One call through build_client, TEXT as the one user message; the reply on standard output,
// each streamed piece as a "delta: " line on standard error; a failure's display on standard
// error and exit 1. A driver for the tests, never installed.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fabel_llm/fabel_llm.hpp"

namespace {

int uso() {
  std::cerr << "uso: fabel-dev BACKEND [--model M] [--key K] [--url U] [--system S] [--max-tokens N] "
               "[--temperature T] [--timeout S] [--stream] TEXT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return uso();
  auto kind = fabel_llm::BackendKind::parse(argv[1]);
  if (!kind) {
    std::cerr << "backend desconocido: " << argv[1] << "\n";
    return 2;
  }
  fabel_llm::LlmConfig config{.kind = *kind};
  fabel_llm_core::ChatRequest pedido{.max_tokens = 1024, .temperature = 0.7f};
  bool flujo = false;
  std::optional<std::string> texto;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto valor = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--stream") {
      flujo = true;
    } else if (a == "--model" || a == "--key" || a == "--url" || a == "--system" || a == "--max-tokens" ||
               a == "--temperature" || a == "--timeout") {
      auto v = valor();
      if (!v) return uso();
      if (a == "--model") config.model = *v;
      if (a == "--key") config.api_key = *v;
      if (a == "--url") config.url = *v;
      if (a == "--system") pedido.system = *v;
      if (a == "--max-tokens") pedido.max_tokens = static_cast<std::uint32_t>(std::strtoul(v->c_str(), nullptr, 10));
      if (a == "--temperature") pedido.temperature = std::strtof(v->c_str(), nullptr);
      if (a == "--timeout") pedido.timeout_secs = std::strtoull(v->c_str(), nullptr, 10);
    } else if (!texto) {
      texto = std::string(a);
    } else {
      return uso();
    }
  }
  if (!texto) return uso();
  pedido.messages.push_back({fabel_llm_core::ChatRole::User, *texto, {}});

  auto cliente = fabel_llm::build_client(config);
  if (!cliente) {
    std::cerr << fabel_llm::mensaje(cliente.error()) << "\n";
    return 1;
  }
  boost::asio::io_context io;
  int codigo = 1;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const fabel_llm_core::OnDelta delta = [](std::string_view t) { std::cerr << "delta: " << t << "\n"; };
        // (GCC 12 miscompiles co_await inside a conditional expression.)
        fabel_llm_core::ChatResult r = base::fallo(fabel_llm_core::ChatError{});
        if (flujo)
          r = co_await (*cliente)->stream(pedido, delta);
        else
          r = co_await (*cliente)->complete(pedido);
        if (!r) {
          std::cerr << fabel_llm_core::mensaje(r.error()) << "\n";
          co_return;
        }
        std::cout << r->text;
        std::cout.flush();
        codigo = 0;
      },
      boost::asio::detached);
  io.run();
  return codigo;
}
