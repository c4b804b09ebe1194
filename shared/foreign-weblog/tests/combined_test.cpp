/*
 * Checks the combined-line reader with whole log lines, from a full record through host detection,
 * request splitting and short endings to refused input. Most tests are tables: each row supplies
 * the part that varies, the loop builds a complete line around it, and the line is streamed into
 * the failure message so that the failing row can be told. Views in the rows point at string
 * literals, so they stay valid throughout.
 */
#include <initializer_list>

#include <gtest/gtest.h>

#include "lineas.hpp"

namespace foreign_weblog::detalle {
namespace {

// The second piece needs the `x` delimiter because the agent ends in `)"`, which would close a
// plain raw string early.
constexpr std::string_view kNginx =
    R"(203.0.113.7 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif?x=1 HTTP/1.0" 200 2326 )"
    R"x("http://example.com/start.html" "Mozilla/4.08 [en] (Win98; I ;Nav)")x";

TEST(ParsearCombined, ReadsEveryField) {
  const auto a = parsear_combined(kNginx);
  ASSERT_TRUE(a);
  Acceso esperado;
  // 13:55:36 at -0700 is 20:55:36 UTC: 971186136 + 25200 = 971211336.
  esperado.ts = 971211336;
  esperado.ip = "203.0.113.7";
  esperado.metodo = "GET";
  esperado.ruta = "/apache_pb.gif";
  esperado.consulta = "x=1";
  esperado.estado = 200;
  esperado.bytes = 2326;
  esperado.referer = "http://example.com/start.html";
  esperado.agente = "Mozilla/4.08 [en] (Win98; I ;Nav)";
  // Comparing whole records also proves that the fields left unset in `esperado`, the host and the
  // duration, stay absent.
  EXPECT_EQ(*a, esperado);
}

// The first token is a host only if it has a letter and a dot but no colon. Taking it as the host
// moves every later field one token along, so the client address must follow it.
TEST(ParsearCombined, TellsAVirtualHostFromTheClient) {
  struct Caso { std::string_view linea; std::optional<std::string> host; std::string ip; };
  const std::string resto = R"( - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 5)";
  for (const Caso& c : std::initializer_list<Caso>{
           {"www.example.com 192.0.2.1", "www.example.com", "192.0.2.1"},
           {"www.example.com ::1", "www.example.com", "::1"},
           {"192.0.2.1", std::nullopt, "192.0.2.1"},
           {"2001:db8::1", std::nullopt, "2001:db8::1"},
           {"example.com:8080", std::nullopt, "example.com:8080"},  // a port makes it the client
           {"localhost", std::nullopt, "localhost"},                // no dot: the client
       }) {
    const std::string linea = std::string(c.linea) + resto;
    const auto a = parsear_combined(linea);
    ASSERT_TRUE(a) << linea;
    EXPECT_EQ(a->host, c.host) << linea;
    EXPECT_EQ(a->ip, c.ip) << linea;
  }
  // A resolved client name looks like a virtual host, which leaves "-" where the date belongs.
  EXPECT_FALSE(parsear_combined("client.example.net" + resto));
}

TEST(ParsearCombined, SplitsTheRequestField) {
  struct Caso { std::string_view pedido; std::string metodo; std::string ruta; std::optional<std::string> consulta; };
  // A lone word is a method with an empty path, not a failure. "/a?" gives a present but empty
  // query, whereas "/x" gives none, and only the first "?" splits. Tabs and repeated blanks
  // separate words as a single space does.
  for (const Caso& c : std::initializer_list<Caso>{
           {"-", "-", "", std::nullopt},
           {"GET /a?b=1&c HTTP/1.1", "GET", "/a", "b=1&c"},
           {"GET /a? HTTP/1.1", "GET", "/a", ""},
           {"GET /a?b?c HTTP/1.1", "GET", "/a", "b?c"},
           {"  POST\t/x  ", "POST", "/x", std::nullopt},
           {"GARBAGE", "GARBAGE", "", std::nullopt},
       }) {
    const std::string linea = "192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] \"" + std::string(c.pedido) + "\" 400 0";
    const auto a = parsear_combined(linea);
    ASSERT_TRUE(a) << linea;
    EXPECT_EQ(a->metodo, c.metodo) << linea;
    EXPECT_EQ(a->ruta, c.ruta) << linea;
    EXPECT_EQ(a->consulta, c.consulta) << linea;
  }
}

TEST(ParsearCombined, ReadsTheShortAndCleanedForms) {
  const std::string inicio = R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" )";
  struct Caso { std::string_view fin; std::uint64_t bytes; std::optional<std::string> referer; std::optional<std::string> agente; };
  // After the size nothing can make the line fail: an unterminated quote only leaves the referrer
  // absent, and text after the agent is ignored. The last row is 2^64 - 1, the largest size that
  // fits.
  for (const Caso& c : std::initializer_list<Caso>{
           {"200 512", 512, std::nullopt, std::nullopt},                 // common format
           {"200 -", 0, std::nullopt, std::nullopt},
           {R"(200 7 "-" "-")", 7, std::nullopt, std::nullopt},
           {R"(200 7 "  https://r/  " "  ")", 7, "https://r/", std::nullopt},
           {R"(200 7 "-" "curl/8.0" "extra" trailing)", 7, std::nullopt, "curl/8.0"},
           {R"(200 7 "only-referer")", 7, "only-referer", std::nullopt},
           {R"(200 7 "unterminated)", 7, std::nullopt, std::nullopt},
           {"200 18446744073709551615", 18446744073709551615u, std::nullopt, std::nullopt},
       }) {
    const std::string linea = inicio + std::string(c.fin);
    const auto a = parsear_combined(linea);
    ASSERT_TRUE(a) << linea;
    EXPECT_EQ(a->estado, 200) << linea;
    EXPECT_EQ(a->bytes, c.bytes) << linea;
    EXPECT_EQ(a->referer, c.referer) << linea;
    EXPECT_EQ(a->agente, c.agente) << linea;
    EXPECT_EQ(a->duracion_ms, std::nullopt);
  }
}

TEST(ParsearCombined, RefusesBrokenLines) {
  // Each row breaks one step of the reader. The status must be followed by a space, so a line
  // ending at "200" stops there, while "200 " gets as far as the empty size. Numbers are digits
  // only, which rules out "-1" and "12k", and 18446744073709551616 is one past 64 bits. In the row
  // with too few fields, "[10/Oct/2000:13:55:36" is consumed as the user, leaving "+0000]" where
  // "[" must stand.
  for (std::string_view linea : {
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200)",    // ends after status
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 )",   // empty size
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" abc 5)",
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 65536 5)", // past 16 bits
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" -1 5)",
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 12k)",
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 18446744073709551616)",
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1 200 5)",  // unterminated request
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] GET / HTTP/1.1 200 5)",
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "  " 400 0)",           // request without a word
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 Z] "GET / HTTP/1.1" 200 5)",
           R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000 "GET / HTTP/1.1" 200 5)",
           R"(192.0.2.1 - - 10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 5)",
           R"(192.0.2.1 - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 5)",   // too few fields
           "192.0.2.1",
       }) {
    EXPECT_FALSE(parsear_combined(linea)) << linea;
  }
}

}  // namespace
}  // namespace foreign_weblog::detalle
