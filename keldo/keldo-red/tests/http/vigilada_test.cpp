// The connection deadline on the reads every HTTP/1.1 request makes, which go straight to the
// socket: each read that moves bytes pushes the deadline, and a silent peer still meets it.
#include "http/vigilada.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keldo_red/vigia.hpp"

namespace keldo_red::vigia {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

TEST(Vigilada, ReadsThatMoveBytesPushTheDeadlineAndASilentPeerMeetsIt) {
  asio::io_context io;
  tcp::acceptor escucha(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket par(io);
  par.connect(escucha.local_endpoint());
  // Three gaps of 0.6 s outlast the first deadline of 1.5 s: only the pushes keep it open.
  Vigilada v(std::make_unique<escucha::FlujoTcp>(escucha.accept()), 1500ms, 1500ms);

  int leidas = 0;
  std::optional<ErrorAsio> final;
  Vigilada::Reloj::duration silencio{};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer pausa(io);
        char b[16];
        for (int i = 0; i < 3; ++i) {
          pausa.expires_after(600ms);
          co_await pausa.async_wait(asio::use_awaitable);
          par.send(asio::buffer("x", 1));
          ErrorAsio e;
          const auto n = co_await v.async_leer(asio::buffer(b), asio::redirect_error(asio::use_awaitable, e));
          EXPECT_FALSE(e) << e.message();
          EXPECT_EQ(n, 1u);
          if (!e) ++leidas;
        }
        const auto t0 = Vigilada::Reloj::now();
        ErrorAsio e;
        co_await v.async_leer(asio::buffer(b), asio::redirect_error(asio::use_awaitable, e));
        silencio = Vigilada::Reloj::now() - t0;
        final = e;
      },
      asio::detached);
  io.run_for(15s);

  EXPECT_EQ(leidas, 3);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(std::error_code(*final), vencida());
  EXPECT_TRUE(v.vencio());
  EXPECT_GT(silencio, 1000ms);
  EXPECT_LT(silencio, 6000ms);
}

}  // namespace
}  // namespace keldo_red::vigia
