/*
 * Checks the plain functions behind serving a file over HTTP: choosing a byte range, deciding
 * whether the client's copy is still current, writing and reading dates, building an entity tag
 * and escaping text for HTML. The larger tests loop over a table and print the failing input, so a
 * new rule mostly needs a new row. Inputs are literals, with no file read and no clock.
 */
#include "keldo_red/archivos.hpp"

#include <gtest/gtest.h>

namespace keldo_red::archivos {
namespace {

TEST(Rango, EveryFormOnAThousandBytes) {
  struct Caso {
    const char* valor;
    uint64_t tamano;
    Rango esperado;
  };
  // Ends are clamped to the last byte: of 1000 bytes, -100 starts at 1000 - 100 = 900 and 990-5000
  // stops at 999. Fuera is for text that reads as one range but selects no byte, Ignorado for text
  // that does not read as one range. A number too large for uint64_t is Ignorado, while the
  // largest that fits is clamped like other ends.
  const Caso casos[] = {
      {"bytes=0-99", 1000, Parte{0, 99}},
      {"bytes=-100", 1000, Parte{900, 999}},
      {"bytes=-5000", 1000, Parte{0, 999}},
      {"bytes=990-5000", 1000, Parte{990, 999}},
      {"bytes=990-", 1000, Parte{990, 999}},
      {"  bytes= 5 - 9 ", 1000, Parte{5, 9}},
      {"bytes=+0-+9", 1000, Parte{0, 9}},
      {"bytes=999-999", 1000, Parte{999, 999}},
      {"bytes=1000-", 1000, Fuera{}},
      {"bytes=5-3", 1000, Fuera{}},
      {"bytes=-0", 1000, Fuera{}},
      {"bytes=0-1,5-6", 1000, Ignorado{}},
      {"bytes=abc", 1000, Ignorado{}},
      {"items=0-5", 1000, Ignorado{}},
      {"Bytes=0-99", 1000, Ignorado{}},
      {"bytes=", 1000, Ignorado{}},
      {"bytes=-", 1000, Ignorado{}},
      {"bytes=+-5", 1000, Ignorado{}},
      {"bytes=--5", 1000, Ignorado{}},
      {"bytes=1-x", 1000, Ignorado{}},
      {"bytes=18446744073709551616-", 1000, Ignorado{}},
      {"bytes=0-18446744073709551615", 1000, Parte{0, 999}},
      {"bytes=0-", 0, Fuera{}},
      {"bytes=-1", 0, Fuera{}},
  };
  for (const Caso& c : casos) EXPECT_EQ(rango(c.valor, c.tamano), c.esperado) << c.valor << " / " << c.tamano;
}

servir::Cabeceras con(std::vector<std::pair<std::string, std::string>> pares) {
  servir::Cabeceras c;
  for (auto& [n, v] : pares) c.anadir(n, v);
  return c;
}

TEST(NoModificado, EntityTagsCompareWeaklyAndDecideBeforeDates) {
  const Instante t{784111777, 500};  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Caso {
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::string etag;
    bool esperado;
  };
  // A leading W/ is dropped on both sides, even when repeated. A readable If-None-Match without a
  // match settles the answer, so a date in 2094 cannot turn it into true. The 500 in t does not
  // make it later than 08:49:37, but a header date of 08:49:36 is too early.
  const Caso casos[] = {
      {{{"If-None-Match", "\"a\""}}, "\"a\"", true},
      {{{"If-None-Match", "W/\"a\""}}, "\"a\"", true},
      {{{"If-None-Match", "\"a\""}}, "W/\"a\"", true},
      {{{"If-None-Match", " \"x\" , W/W/\"a\" "}}, "\"a\"", true},
      {{{"If-None-Match", "a"}}, "\"a\"", false},
      {{{"If-None-Match", " * "}}, "\"a\"", true},
      {{{"If-None-Match", "\"b\""}, {"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}}, "\"a\"", false},
      // Unreadable If-None-Match: the date decides.
      {{{"If-None-Match", "\"a\xc3\xa9\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "\"a\"", true},
      {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "\"a\"", true},
      {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, "\"a\"", false},
      {{{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, "\"a\"", true},
      {{{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, "\"a\"", true},
      {{{"If-Modified-Since", "yesterday"}}, "\"a\"", false},
      {{}, "\"a\"", false},
  };
  for (const Caso& c : casos) {
    std::string t_ = c.cabeceras.empty() ? "" : c.cabeceras[0].second;
    EXPECT_EQ(no_modificado(con(c.cabeceras), c.etag, t), c.esperado) << t_ << " vs " << c.etag;
  }
  // With no modification time there is nothing to compare the date with, so the answer is false.
  EXPECT_FALSE(no_modificado(con({{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}), "\"a\"", std::nullopt));
  EXPECT_TRUE(no_modificado(con({{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}), "\"a\"", Instante{-5, 0}));
}

TEST(FechaHttp, WritesImfFixdateAndReadsAllThreeForms) {
  EXPECT_EQ(fecha_http(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(fecha_http(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(fecha_http(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  for (int64_t s : {int64_t{0}, int64_t{784111777}, int64_t{951782400}, int64_t{4102444799}})
    EXPECT_EQ(leer_fecha_http(fecha_http(s)), s);
  EXPECT_EQ(leer_fecha_http("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(leer_fecha_http("Sun Nov  6 08:49:37 1994"), 784111777);
  for (const char* malo : {"Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 24:00:00 GMT", "", "Sun, 06 Nov 1994 08:49:37 GMT "})
    EXPECT_FALSE(leer_fecha_http(malo)) << malo;
}

TEST(EtagDe, WeakTimeThenSizeInHex) {
  struct ::stat m {};
  m.st_mtim.tv_sec = 0x5f5e100;
  m.st_size = 300;
  // 300 is 0x12c, appended to the time with no separator.
  EXPECT_EQ(etag_de(m), "W/\"5f5e10012c\"");
  // A time before 1970 is written as 0, so the tag is that 0 followed by the size 0.
  m.st_mtim.tv_sec = -7;
  m.st_size = 0;
  EXPECT_EQ(etag_de(m), "W/\"00\"");
  m.st_mtim.tv_sec = INT64_MAX;
  m.st_size = 0x10;
  EXPECT_EQ(etag_de(m), "W/\"7fffffffffffffff10\"");
}

TEST(Escapar, TheFiveHtmlCharacters) {
  // Ampersands that escaping adds are not escaped again, and other characters, such as é, pass
  // through.
  EXPECT_EQ(escapar("a&b<c>d\"e'f é"), "a&amp;b&lt;c&gt;d&quot;e&#39;f é");
}

}  // namespace
}  // namespace keldo_red::archivos
