/*
 * Checks the JSON line reader: a full record, defaults, number conversions, header shapes, refused
 * lines and very deep nesting. A line needs an access logger, a request object with a client
 * address and a numeric time; the tests show that other members may be missing or of the wrong
 * type without losing the record.
 */
#include <initializer_list>
#include <limits>

#include <gtest/gtest.h>

#include "lineas.hpp"

namespace foreign_weblog::detalle {
namespace {

TEST(ParsearJson, ReadsAnAccessLoggerLine) {
  const auto a = parsear_json(
      R"({"level":"info","ts":1700000000.987,"logger":"http.log.access.log0","msg":"handled request",)"
      R"("request":{"remote_ip":"10.0.0.1","client_ip":"198.51.100.4","proto":"HTTP/2.0","method":"GET",)"
      R"("host":" Example.org ","uri":"/p?q=1","headers":{"User-Agent":["Mozilla/5.0 ", "x"],)"
      R"("Referer":"https://r.example/"}},"duration":0.0125,"size":1234,"status":404,)"
      R"("resp_headers":{"Server":["x"]}})");
  ASSERT_TRUE(a);
  Acceso esperado;
  // The fraction .987 is dropped, not rounded up.
  esperado.ts = 1700000000;
  esperado.ip = "198.51.100.4";  // client_ip before remote_ip
  // The host keeps its blanks, unlike the agent below, which loses its trailing one.
  esperado.host = " Example.org ";
  esperado.metodo = "GET";
  esperado.ruta = "/p";
  esperado.consulta = "q=1";
  esperado.estado = 404;
  esperado.bytes = 1234;
  esperado.referer = "https://r.example/";
  esperado.agente = "Mozilla/5.0";
  // Written as the same multiplication the reader does, because the record comparison needs the
  // doubles to be exactly equal.
  esperado.duracion_ms = 0.0125 * 1000.0;
  EXPECT_EQ(*a, esperado);
  EXPECT_DOUBLE_EQ(*a->duracion_ms, 12.5);
}

TEST(ParsearJson, FillsDefaultsForMissingMembers) {
  // The smallest accepted line, where `remote_ip` stands in for the absent `client_ip`. A missing
  // target reads as "/", while a missing method stays empty.
  const auto a = parsear_json(R"({"ts":5,"logger":"http.log.access","request":{"remote_ip":"::1"}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ip, "::1");
  EXPECT_EQ(a->ruta, "/");
  EXPECT_EQ(a->consulta, std::nullopt);
  EXPECT_EQ(a->metodo, "");
  EXPECT_EQ(a->estado, 0);
  EXPECT_EQ(a->bytes, 0u);
  EXPECT_EQ(a->host, std::nullopt);
  EXPECT_EQ(a->referer, std::nullopt);
  EXPECT_EQ(a->agente, std::nullopt);
  EXPECT_EQ(a->duracion_ms, std::nullopt);
}

TEST(ParsearJson, ReadsNumbersAsTheFormatAllows) {
  struct Caso { std::string_view resto; std::int64_t ts; std::uint16_t estado; std::uint64_t bytes; };
  // Times are cut toward zero, so -1.9 gives -1, and those beyond 64 bits stop at the nearest
  // bound. Status 65537 keeps its low 16 bits, which are 1. Numbers in quotes are strings and
  // count as missing.
  for (const Caso& c : std::initializer_list<Caso>{
           {R"("ts":-1.9,"status":200.0,"size":-3)", -1, 0, 0},  // fractions and negatives count as missing
           {R"("ts":1e300,"status":65537,"size":18446744073709551615)", std::numeric_limits<std::int64_t>::max(), 1,
            18446744073709551615u},
           {R"("ts":-1e300,"status":"200","size":"5")", std::numeric_limits<std::int64_t>::min(), 0, 0},
           {R"("ts":12,"status":0,"size":0)", 12, 0, 0},
       }) {
    const std::string linea =
        R"({"logger":"http.log.access","request":{"client_ip":"1.2.3.4"},)" + std::string(c.resto) + "}";
    const auto a = parsear_json(linea);
    ASSERT_TRUE(a) << linea;
    EXPECT_EQ(a->ts, c.ts) << linea;
    EXPECT_EQ(a->estado, c.estado) << linea;
    EXPECT_EQ(a->bytes, c.bytes) << linea;
  }
}

TEST(ParsearJson, ReadsHeadersOnlyInTheirExpectedShapes) {
  struct Caso { std::string_view cabeceras; std::optional<std::string> agente; };
  // An unusable header leaves only the agent absent; the record itself must still be read. In the
  // last row the headers are an array, not an object, so no member is found in them.
  for (const Caso& c : std::initializer_list<Caso>{
           {R"({"User-Agent":"Googlebot"})", "Googlebot"},
           {R"({"User-Agent":["first","second"]})", "first"},
           {R"({"User-Agent":"-"})", std::nullopt},
           {R"({"User-Agent":"   "})", std::nullopt},
           {R"({"User-Agent":[]})", std::nullopt},
           {R"({"User-Agent":[7]})", std::nullopt},
           {R"({"User-Agent":7})", std::nullopt},
           {R"({"user-agent":"x"})", std::nullopt},  // exact key only
           {R"(["User-Agent"])", std::nullopt},
       }) {
    // The two closing braces end the request and then the whole line, so a row must be one
    // complete JSON value.
    const std::string linea = R"({"ts":1,"logger":"http.log.access","request":{"client_ip":"1.2.3.4","headers":)" +
                              std::string(c.cabeceras) + "}}";
    const auto a = parsear_json(linea);
    ASSERT_TRUE(a) << linea;
    EXPECT_EQ(a->agente, c.agente) << linea;
  }
}

TEST(ParsearJson, RefusesLinesThatAreNoAccessRecord) {
  // The logger, the address and the time are each tried missing or wrong. "http.log" is shorter
  // than the required prefix. The last row has a second value after a complete object, and the
  // parser accepts exactly one.
  for (std::string_view linea : {
           R"({"ts":1,"logger":"http.log.error","request":{"client_ip":"1.2.3.4"}})",
           R"({"ts":1,"logger":"http.log","request":{"client_ip":"1.2.3.4"}})",
           R"({"ts":1,"request":{"client_ip":"1.2.3.4"}})",
           R"({"logger":"http.log.access","request":{"client_ip":"1.2.3.4"}})",  // no ts
           R"({"ts":"1","logger":"http.log.access","request":{"client_ip":"1.2.3.4"}})",
           R"({"ts":1,"logger":"http.log.access","request":{"client_ip":7}})",
           R"({"ts":1,"logger":"http.log.access","request":"GET /"})",
           R"({"ts":1,"logger":"http.log.access"})",
           R"({"ts":1,"logger":"http.log.access","request":{"client_ip":"1.2.3.4"})",  // unterminated
           R"({"ts":1,"logger":"http.log.access","request":{"client_ip":"1.2.3.4"}} {})",
       }) {
    EXPECT_FALSE(parsear_json(linea)) << linea;
  }
}

// Code that recursed once per level could exhaust the stack at 200000 levels, both while parsing
// and while destroying the value, and would end the test program.
TEST(ParsearJson, SurvivesDeepNesting) {
  const std::string hondo = R"({"ts":1,"logger":"http.log.access","x":)" + std::string(200000, '[') +
                            std::string(200000, ']') + R"(,"request":{"client_ip":"1.2.3.4"}})";
  EXPECT_TRUE(parsear_json(hondo));
  // These brackets are never closed, so the parse must fail cleanly at the end of the text.
  EXPECT_FALSE(parsear_json("{\"x\":" + std::string(200000, '[')));
}

}  // namespace
}  // namespace foreign_weblog::detalle
