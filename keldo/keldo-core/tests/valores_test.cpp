// Patterns, templates and networks: compiling, matching, filling, reading and printing.
#include <gtest/gtest.h>

#include "keldo_core/patron.hpp"
#include "keldo_core/plantilla.hpp"
#include "keldo_core/red.hpp"

namespace {

using keldo_core::patron::Patron;
using keldo_core::plantilla::Plantilla;
using keldo_core::red::Ip;
using keldo_core::red::Red;
using Tipo = Patron::Tipo;

TEST(Patron, CompilesEachTextIntoItsKind) {
  struct Caso {
    std::string texto;
    Tipo tipo;
    std::vector<std::string> textos;
    std::string impreso;
  };
  // One star at the end makes a prefix, one at the start a suffix, and one at each end around
  // plain text a search inside. Other mixes are cut at every star, so three stars give four empty
  // pieces. ** means the same as * and prints as *.
  for (const Caso& c : std::vector<Caso>{
           {"", Tipo::Exacto, {""}, ""},
           {"*", Tipo::Cualquiera, {}, "*"},
           {"**", Tipo::Cualquiera, {}, "*"},
           {"***", Tipo::Piezas, {"", "", "", ""}, "***"},
           {"/api/*", Tipo::Prefijo, {"/api/"}, "/api/*"},
           {"*.php", Tipo::Sufijo, {".php"}, "*.php"},
           {"*bot*", Tipo::Contiene, {"bot"}, "*bot*"},
           {"/a*b", Tipo::Piezas, {"/a", "b"}, "/a*b"},
           {"*a*b*", Tipo::Piezas, {"", "a", "b", ""}, "*a*b*"},
           {"*a*b", Tipo::Piezas, {"", "a", "b"}, "*a*b"},
           {"a**b", Tipo::Piezas, {"a", "", "b"}, "a**b"},
           {"/x/*/y", Tipo::Piezas, {"/x/", "/y"}, "/x/*/y"},
           {"/robots.txt", Tipo::Exacto, {"/robots.txt"}, "/robots.txt"},
       }) {
    const Patron p = Patron::de(c.texto);
    EXPECT_EQ(p.tipo(), c.tipo) << c.texto;
    EXPECT_EQ(p.textos(), c.textos) << c.texto;
    EXPECT_EQ(p.texto(), c.impreso) << c.texto;
    // The printed form must compile back to an equal pattern, even where it differs from the
    // source, as it does for **.
    EXPECT_EQ(Patron::de(p.texto()), p) << c.texto;
  }
}

TEST(Patron, Matches) {
  struct Caso {
    std::string patron, texto;
    bool coincide;
  };
  // A star may stand for nothing and may cross slashes (/a*b matches /a/x/b). Pieces can't share
  // characters, so a*a needs two of them and refuses a single a. The last piece is tied to the
  // end: a*b*c on a-b-c-c has to take the final c. Case counts, and ? and [x] are plain text.
  for (const Caso& c : std::vector<Caso>{
           {"", "", true},          {"", "a", false},         {"*", "", true},           {"**", "x", true},
           {"***", "", true},       {"/api/*", "/api/", true}, {"/api/*", "/api/x", true}, {"/api/*", "/api", false},
           {"*.php", ".php", true}, {"*.php", "a.phpx", false}, {"*bot*", "bot", true},   {"*BOT*", "bot", false},
           {"a*a", "aa", true},     {"a*a", "aba", true},      {"a*a", "a", false},       {"a*b*c", "abc", true},
           {"a*b*c", "a-b-c-c", true}, {"a*b*c", "acb", false}, {"/a*b", "/ab", true},    {"/a*b", "/a/x/b", true},
           {"?[x]", "?[x]", true},  {"?", "a", false},         {"*a*b*", "xaybz", true},  {"*a*b*", "ba", false},
       }) {
    EXPECT_EQ(Patron::de(c.patron).coincide(c.texto), c.coincide) << c.patron << " ~ " << c.texto;
  }
}

TEST(Plantilla, FillsTheSevenPlaceholders) {
  struct Caso {
    std::string plantilla, path, query, lleno;
  };
  // {dir} runs up to and including the last slash and falls back to / when the path has none, so
  // docs gives /index.html; {file} is what follows that slash. {uri} adds ? only for a query that
  // isn't empty. Unknown, empty or unclosed placeholders stay as written, and so does {{path}},
  // whose inner name isn't filled.
  for (const Caso& c : std::vector<Caso>{
           {"{dir}index.html", "/docs/", "", "/docs/index.html"},
           {"{dir}index.html", "/docs/a.md", "", "/docs/index.html"},
           {"{dir}index.html", "docs", "", "/index.html"},
           {"{file}", "/a/b.txt", "", "b.txt"},
           {"{file}", "/a/", "", ""},
           {"{file}", "abc", "", "abc"},
           {"{uri}", "/a", "x=1&y=2", "/a?x=1&y=2"},
           {"{uri}", "/a", "", "/a"},
           {"{scheme}://{host}{uri}", "/p", "q=1", "https://ejemplo.pe/p?q=1"},
           {"{path}?{query}", "/p", "q", "/p?q"},
           {"{foo}/{path}", "/p", "", "{foo}//p"},
           {"{}", "/p", "", "{}"},
           {"x{path", "/p", "", "x{path"},
           {"{{path}}", "/p", "", "{{path}}"},
       }) {
    EXPECT_EQ(Plantilla::de(c.plantilla).llenar(c.path, c.query, "ejemplo.pe", "https"), c.lleno) << c.plantilla;
  }
}

TEST(Plantilla, ReportsUnknownPlaceholders) {
  using V = std::vector<std::string>;
  struct Caso {
    std::string plantilla;
    V desconocidos;
  };
  // Names come out in order of appearance with repeats kept. An unclosed brace reports the rest of
  // the text, even a known name such as path, and {Path} is unknown because case counts.
  for (const Caso& c : std::vector<Caso>{
           {"{foo}{path}{foo}", V{"foo", "foo"}},
           {"{}", V{""}},
           {"a{pa", V{"pa"}},
           {"{x}{y", V{"x", "y"}},
           {"x{path", V{"path"}},
           {"{path}{uri}{dir}{file}{host}{query}{scheme}", V{}},
           {"{Path}", V{"Path"}},
       }) {
    EXPECT_EQ(Plantilla::de(c.plantilla).desconocidos(), c.desconocidos) << c.plantilla;
  }
}

Ip ip(std::string_view t) {
  const std::optional<Ip> i = Ip::leer(t);
  // ASSERT can't be used in a function that returns a value, so a bad text is recorded as a
  // failure and a default Ip keeps the test from dereferencing an empty optional.
  EXPECT_TRUE(i) << t;
  return i.value_or(Ip{});
}

TEST(Red, ReadsAndPrints) {
  struct Caso {
    std::string texto, impreso;
  };
  for (const Caso& c : std::vector<Caso>{
           {"10.0.0.0/8", "10.0.0.0/8"},
           {"10.0.0.0/08", "10.0.0.0/8"},
           {"10.0.0.0/+8", "10.0.0.0/8"},
           {"10.1.2.3/8", "10.1.2.3/8"},
           {"192.0.2.7", "192.0.2.7/32"},
           {"::1", "::1/128"},
           {"::", "::/128"},
           {"2001:DB8:0:0:0:0:0:1/64", "2001:db8::1/64"},
           {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1/128"},
           {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1/128"},
           {"2001:0db8::0001", "2001:db8::1/128"},
           {"::ffff:10.1.2.3", "::ffff:10.1.2.3/128"},
           {"::ffff:a01:203/96", "::ffff:10.1.2.3/96"},
           {"::10.1.2.3", "::a01:203/128"},
           {"fe80::/10", "fe80::/10"},
           {"1:0:0:2:0:0:0:3", "1:0:0:2::3/128"},
           {"0:0:1:0:0:0:0:0", "0:0:1::/128"},
       }) {
    const auto r = Red::from_str(c.texto);
    ASSERT_TRUE(r.ok()) << c.texto;
    EXPECT_EQ(r->texto(), c.impreso) << c.texto;
    EXPECT_EQ(*Red::from_str(r->texto()), *r) << c.texto;
  }
  EXPECT_EQ(*Red::from_str("10.0.0.0/8"), *Red::from_str("10.0.0.0/08"));
  EXPECT_NE(*Red::from_str("10.0.0.0/8"), *Red::from_str("10.1.0.0/8"));
}

TEST(Red, RefusesWithTheWholeText) {
  // The prefix may not pass 32 for IPv4 or 128 for IPv6, and a sign needs digits after it.
  // Brackets, blanks and a zone such as %eth0 are refused. The error keeps the whole text, not
  // just the part that failed.
  for (std::string_view t : {"10.0.0.0/", "10.0.0.0/-8", "10.0.0.0/33", "10.0.0.0/256", "::/129", "[::1]",
                             "10.0.0.0 /8", " 10.0.0.0/8", "10.0.0/8", "fe80::1%eth0", "", "10.0.0.0/+", "ejemplo.pe"}) {
    const auto r = Red::from_str(t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error().texto, t);
    EXPECT_EQ(mensaje(r.error()), "red inválida: " + std::string(t));
  }
  EXPECT_EQ(depuracion(Red::from_str("x\"").error()), R"(RedInvalida("x\""))");
}

TEST(Red, Contains) {
  struct Caso {
    std::string red, ip;
    bool dentro;
  };
  for (const Caso& c : std::vector<Caso>{
           {"10.0.0.0/8", "10.1.2.3", true},
           {"10.0.0.0/8", "::ffff:10.1.2.3", true},
           {"10.0.0.0/8", "11.0.0.0", false},
           {"10.1.2.3/8", "10.200.0.1", true},
           {"0.0.0.0/0", "203.0.113.9", true},
           {"0.0.0.0/0", "::ffff:203.0.113.9", true},
           {"0.0.0.0/0", "2001:db8::1", false},
           {"::/0", "2001:db8::1", true},
           {"::/0", "::ffff:1.2.3.4", false},
           {"::/0", "1.2.3.4", false},
           {"::ffff:0:0/96", "::ffff:1.2.3.4", false},
           {"fe80::/10", "febf::1", true},
           {"fe80::/10", "fec0::1", false},
           {"192.0.2.7", "192.0.2.7", true},
           {"192.0.2.7", "192.0.2.8", false},
           {"172.16.0.0/12", "172.31.255.255", true},
           {"172.16.0.0/12", "172.32.0.0", false},
       }) {
    EXPECT_EQ(Red::from_str(c.red)->contiene(ip(c.ip)), c.dentro) << c.red << " ∋ " << c.ip;
  }
}

TEST(Red, InternalNetworks) {
  const std::vector<Red> internas = Red::internas();
  // The count and both ends of the list are fixed here, so adding or removing a network means
  // updating these lines.
  ASSERT_EQ(internas.size(), 19u);
  EXPECT_EQ(internas.front().texto(), "0.0.0.0/8");
  EXPECT_EQ(internas.back().texto(), "240.0.0.0/4");
  auto interna = [&](std::string_view t) {
    return std::any_of(internas.begin(), internas.end(), [&](const Red& r) { return r.contiene(ip(t)); });
  };
  EXPECT_TRUE(interna("::ffff:127.0.0.1"));
  EXPECT_TRUE(interna("100.127.0.1"));
  EXPECT_TRUE(interna("::"));
  EXPECT_FALSE(interna("192.0.2.1"));
  EXPECT_TRUE(interna("240.0.0.1"));
}

TEST(Red, SocketAddresses) {
  using keldo_core::red::DireccionSocket;
  EXPECT_EQ(DireccionSocket::leer("[::]:443")->texto(), "[::]:443");
  EXPECT_EQ(DireccionSocket::leer("127.0.0.1:8080")->puerto, 8080);
  // An IPv6 address needs brackets and an IPv4 one may not have them; host names are refused and
  // the port is required. Unlike a network prefix, the port takes no plus sign.
  for (std::string_view t : {"::1:443", "[127.0.0.1]:80", "localhost:80", "1.2.3.4:65536", "1.2.3.4:", "1.2.3.4",
                             "[::1]:+80", "[::1]"})
    EXPECT_FALSE(DireccionSocket::leer(t)) << t;
}

}  // namespace
