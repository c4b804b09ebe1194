/*
 * Checks how command lines become a Cmd, which holds one struct per subcommand, and which kind of
 * error a bad line gives. Both helpers put the program name in front, as argv would have it, and
 * call analizar. The tests then take out the expected struct with std::get, which throws if
 * another command was parsed.
 */
#include "keldo_cli/cli.hpp"

#include <gtest/gtest.h>

namespace keldo {
namespace {

// When parsing fails the error text is recorded and an empty Cmd is returned, so the std::get in
// the caller may throw on top of that failure.
Cmd parse(std::vector<std::string> args) {
  args.insert(args.begin(), "keldo");
  auto r = analizar(args);
  EXPECT_TRUE(r) << (r ? "" : r.error().texto);
  return r ? r->command : Cmd{};
}

// If the line is accepted by mistake, EXPECT_FALSE has already failed the test; AyudaPedida is
// returned just to have a value.
foreign_cli::TipoError error_de(std::vector<std::string> args) {
  args.insert(args.begin(), "keldo");
  auto r = analizar(args);
  EXPECT_FALSE(r);
  return r ? foreign_cli::TipoError::AyudaPedida : r.error().tipo;
}

TEST(KeldoCli, DefaultsFillEveryField) {
  auto serve = std::get<Serve>(parse({"serve"}));
  EXPECT_EQ(serve.config, "/etc/keldo/keldo.conf");
  EXPECT_EQ(serve.control, "/run/keldo/control.sock");
  EXPECT_FALSE(serve.user);
  EXPECT_FALSE(serve.no_acme);

  // Unlike serve, publish gets no default socket: both destinations stay empty until given, and
  // giving both is accepted by the parser.
  auto publish = std::get<Publish>(parse({"publish", "d", "--tree", "t", "--key", "k"}));
  EXPECT_FALSE(publish.destino.store);
  EXPECT_FALSE(publish.destino.control);
  EXPECT_EQ(publish.note, "");
  EXPECT_TRUE(publish.immutables.empty());
  auto ambos =
      std::get<Publish>(parse({"publish", "d", "--tree", "t", "--key", "k", "--store", "s", "--control", "c"}));
  EXPECT_EQ(ambos.destino.store, Ruta("s"));
  EXPECT_EQ(ambos.destino.control, Ruta("c"));

  EXPECT_EQ(std::get<Gc>(parse({"gc", "--store", "s"})).keep, 10u);
  // An explicit 0 is kept and not taken for a missing value, which would give 10.
  EXPECT_EQ(std::get<Gc>(parse({"gc", "--store", "s", "--keep", "0"})).keep, 0u);

  auto diff = std::get<Diff>(parse({"diff", "--log", "l", "--a", "192.0.2.1:80", "--b", "[::1]:80"}));
  EXPECT_EQ(diff.scheme, "https");
  EXPECT_EQ(diff.max, 1000u);
  EXPECT_FALSE(diff.host);

  auto bench = std::get<Bench>(parse({"bench", "--target", "127.0.0.1:8080", "--host", "x"}));
  EXPECT_EQ(bench.path, "/");
  EXPECT_EQ(bench.conns, 64u);
  EXPECT_EQ(bench.secs, 10u);

  EXPECT_EQ(std::get<BanList>(parse({"ban-list", "f"})).table, "inet keldo_input");
  EXPECT_EQ(std::get<Init>(parse({"init"})).out, "keldo.conf");
  auto kv = std::get<Kv>(parse({"kv", "forms"}));
  EXPECT_FALSE(kv.dir);
  EXPECT_EQ(kv.prefix, "");
}

TEST(KeldoCli, RepeatedHeadersGlobalControlAndSubcommands) {
  auto e = std::get<Explain>(parse({"explain", "http://a/", "-H", "A: 1", "--header", "B: 2"}));
  EXPECT_EQ(e.headers, (std::vector<std::string>{"A: 1", "B: 2"}));
  EXPECT_TRUE(std::get<Explain>(parse({"explain", "http://a/"})).headers.empty());

  // --control belongs to ctl as a whole, so it may stand before or after the subcommand with the
  // same effect.
  for (auto args : {std::vector<std::string>{"ctl", "--control", "/c", "status"},
                    std::vector<std::string>{"ctl", "status", "--control", "/c"}}) {
    auto ctl = std::get<Ctl>(parse(args));
    EXPECT_EQ(ctl.command, Ctl::Orden::Status);
    EXPECT_EQ(ctl.control, "/c");
  }
  EXPECT_EQ(std::get<Ctl>(parse({"ctl", "reload"})).control, "/run/keldo/control.sock");

  for (auto n : {"-n", "--n"}) {
    auto log = std::get<Log>(parse({"log", "tail", "f", n, "5"}));
    EXPECT_EQ(std::get<Log::Tail>(log.command).n, 5u);
  }
  EXPECT_EQ(std::get<Log::Tail>(std::get<Log>(parse({"log", "tail", "f"})).command).n, 20u);
}

TEST(KeldoCli, UsageErrors) {
  using T = foreign_cli::TipoError;
  struct Caso {
    std::vector<std::string> args;
    T tipo;
  };
  // Near neighbours give different kinds: -1 is ValorInvalido but diez is ValorRechazado, and ctl
  // with an option gives FaltaSubcomando where a bare log gives AyudaPorFaltaSubcomando. Repeating
  // an option or a flag is a conflict, not a last-one-wins. Help and version requests also arrive
  // through the error side.
  for (const Caso& c :
       std::vector<Caso>{{{"gc", "--store", "s", "--keep", "-1"}, T::ValorInvalido},
                         {{"gc", "--store", "s", "--keep", "diez"}, T::ValorRechazado},
                         {{"diff", "--log", "l", "--a", "localhost:80", "--b", "[::1]:80"}, T::ValorRechazado},
                         {{"bench", "--target", "127.0.0.1:1"}, T::FaltaRequerido},
                         {{"keygen"}, T::FaltaRequerido},
                         {{"import", "caddyfile"}, T::FaltaRequerido},
                         {{"import", "nginx"}, T::SubcomandoInvalido},
                         {{"check", "--config", ""}, T::ValorInvalido},
                         {{"serve", "--config", "a", "--config", "b"}, T::Conflicto},
                         {{"serve", "--no-acme", "--no-acme"}, T::Conflicto},
                         {{"serve", "--no-acme=1"}, T::DemasiadosValores},
                         {{"ctl", "--control", "/c"}, T::FaltaSubcomando},
                         {{}, T::AyudaPorFaltaSubcomando},
                         {{"log"}, T::AyudaPorFaltaSubcomando},
                         {{"--version"}, T::VersionPedida},
                         {{"serve", "--help"}, T::AyudaPedida}}) {
    EXPECT_EQ(error_de(c.args), c.tipo) << (c.args.empty() ? "(none)" : c.args[0]);
  }
  // An empty note is a valid value, while the empty --config above is refused.
  auto p = std::get<Publish>(parse({"publish", "d", "--tree", "t", "--key", "k", "--note", ""}));
  EXPECT_EQ(p.note, "");
}

}  // namespace
}  // namespace keldo
