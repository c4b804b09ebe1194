/*
 * Checks the text that an access record turns into: the JSON line from json_de, the address forms
 * from truncar and the time stamp from sello_utc. The JSON tests fill a Linea, call json_de with a
 * privacy level and compare either the whole line or a fragment that holds the key, the value and
 * what closes it. Number forms are tested through the duration field and escaping through uri. The
 * random values come from a fixed seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "acceso_ayuda.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

using prueba::completa;

TEST(JsonDe, WritesTheFullRecordWithSortedKeys) {
  // The raw strings need the j delimiter because the User-Agent value contains a parenthesis
  // followed by a quote, which would end a plain raw string early. Comparing the whole line also
  // pins the key order and the absence of spaces.
  EXPECT_EQ(json_de(completa(), Privacidad::Full),
            R"j({"bytes_read":0,"duration":0.0125,"keldo":{"destino":"127.0.0.1:9000",)j"
            R"j("ja4":"t13d1516h2_8daaf6152771_02713d6af862","ruta":3,"terminal":"static"},)j"
            R"j("level":"info","logger":"http.log.access.example.org","msg":"handled request",)j"
            R"j("request":{"client_ip":"198.51.100.23","headers":{"Referer":["https://example.org/"],)j"
            R"j("User-Agent":["Mozilla/5.0 (X11; Linux x86_64)"]},"host":"example.org","method":"GET",)j"
            R"j("proto":"HTTP/2.0","remote_ip":"203.0.113.77","remote_port":"51234",)j"
            R"j("tls":{"proto":"h2","server_name":"example.org"},"uri":"/docs/index.html?q=1"},)j"
            R"j("resp_headers":{"Content-Type":["text/html; charset=utf-8"]},"size":5120,"status":200,)j"
            R"j("ts":1735787045.25,"user_id":""})j");
}

TEST(JsonDe, BareRecordKeepsNullsAndEmptyObjects) {
  Linea l;
  l.remoto = {*Ip::leer("2001:db8:1:2:3:4:5:6"), 443};
  l.cliente = l.remoto.ip;
  l.proto = "HTTP/1.1";
  l.metodo = "POST";
  l.host = "h";
  l.uri = "/";
  l.terminal = "t";
  l.ts = 1.0;
  // An unset destino or ruta is written as null and empty headers as {}, while an unset tls leaves
  // its key out. Truncated also blanks remote_port, although the record holds 443.
  EXPECT_EQ(json_de(l, Privacidad::Truncated),
            R"j({"bytes_read":0,"duration":0.0,"keldo":{"destino":null,"ruta":null,"terminal":"t"},)j"
            R"j("level":"info","logger":"http.log.access.","msg":"handled request",)j"
            R"j("request":{"client_ip":"2001:db8:1::","headers":{},"host":"h","method":"POST",)j"
            R"j("proto":"HTTP/1.1","remote_ip":"2001:db8:1::","remote_port":"","uri":"/"},)j"
            R"j("resp_headers":{},"size":0,"status":0,"ts":1.0,"user_id":""})j");
  l.usuario = "ana";
  // Under None the address keys stay in the line with empty strings, and the user name is still
  // written.
  const std::string con_usuario = json_de(l, Privacidad::None);
  EXPECT_NE(con_usuario.find(R"("client_ip":"","headers")"), std::string::npos);
  EXPECT_NE(con_usuario.find(R"("remote_ip":"","remote_port":"")"), std::string::npos);
  EXPECT_NE(con_usuario.find(R"("user_id":"ana"})"), std::string::npos);
}

TEST(JsonDe, NumberForms) {
  struct Caso {
    double valor;
    std::string_view texto;
  };
  // Magnitudes from 1e-5 up to but not including 1e16 are written plain, with at least one
  // decimal; others, apart from zero, take an exponent. 9999999999999998.0 is the last double
  // below 1e16, and 8.25e-6 lies just under the lower limit. JSON has no infinity or NaN, so both
  // become null.
  for (const Caso& c : std::initializer_list<Caso>{
           {0.0, "0.0"},
           {12.5, "12.5"},
           {1000000.0, "1000000.0"},
           {1e-5, "0.00001"},
           {1e-7, "1e-7"},
           {8.25e-6, "8.25e-6"},
           {2e16, "2e+16"},
           {1.5e300, "1.5e+300"},
           {9999999999999998.0, "9999999999999998.0"},
           {0.1, "0.1"},
           {1735787045.123456, "1735787045.123456"},
           {-3.5, "-3.5"},
           {std::numeric_limits<double>::infinity(), "null"},
           {std::numeric_limits<double>::quiet_NaN(), "null"},
       }) {
    Linea l;
    l.duracion = c.valor;
    const std::string j = json_de(l, Privacidad::None);
    // The key in front and the comma behind make the match exact: without the comma, 12.5 would
    // also be found in 12.50.
    const std::string esperado = "\"duration\":" + std::string(c.texto) + ",";
    EXPECT_NE(j.find(esperado), std::string::npos) << c.texto << " in " << j;
  }
}

// Every number of a record comes out as the general shortest round trip writes it (plain with a
// fraction in [1e-5, 1e16)), whatever path the writer takes to it.
TEST(JsonDe, NumbersMatchTheShortestRoundTrip) {
  // Reference form: to_chars without a precision gives the fewest digits that read back as the
  // same double. Whole numbers come out without a point, so 1e9 gives 1000000000 and gets .0
  // appended. Within the range tested below, the text fits easily in 64 characters.
  const auto general = [](double v) {
    char buf[64];
    char* fin = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
    std::string t(buf, fin);
    if (t.find('.') == std::string::npos) t += ".0";
    return t;
  };
  std::vector<double> valores = {1.0,    0.5,    1.5,   0.1,    0.3,       2.675,      1e-5,  0x1p52, 0x1p53 - 1,
                                 0x1p30, 0x1p31, 1e9,   1.25e-5, 123456789.0, 0x1p-10, 9.999999999, 0.999999999};
  // Iterates over a copy, since push_back may reallocate valores and invalidate the loop's
  // iterators. The adjacent doubles on both sides of each seed value probe rounding at the edges.
  for (double v : std::vector<double>(valores)) {
    valores.push_back(std::nextafter(v, 0.0));
    valores.push_back(std::nextafter(v, 1e300));
  }
  std::mt19937_64 azar(71);
  for (int i = 0; i < 200000; ++i) {
    // Clock readings as the log takes them, durations of whole nanoseconds, and any bits.
    const auto segundos = static_cast<double>(1'000'000'000 + azar() % 3'000'000'000);
    valores.push_back(segundos + static_cast<double>(azar() % 1'000'000'000) / 1e9);
    valores.push_back(static_cast<double>(azar() % 100'000'000'000) / 1e9);
    valores.push_back(static_cast<double>(azar() % 1'000'000) / 1e6);
    // Builds a positive double from 52 random fraction bits and an exponent field of 1006 to 1075.
    // With the bias of 1023 that means powers from 2^-17 (about 7.6e-6) to 2^52, so the values
    // stay below 2^53.
    const double cualquiera = std::bit_cast<double>((azar() >> 12) | (std::uint64_t{1006 + azar() % 70} << 52));
    valores.push_back(cualquiera);
  }
  int fallos = 0;
  for (double v : valores) {
    // Outside this range the expected form has an exponent, which general does not produce. This
    // drops the double just below 1e-5 and the smallest random ones.
    if (!(v >= 1e-5 && v < 1e16)) continue;
    Linea l;
    l.duracion = v;
    const std::string j = json_de(l, Privacidad::None);
    const std::string esperado = "\"duration\":" + general(v) + ",";
    // The counter moves only on a mismatch, because && stops early otherwise. All mismatches are
    // counted but just the first five are printed.
    if (j.find(esperado) == std::string::npos && ++fallos <= 5) ADD_FAILURE() << esperado << " in " << j;
  }
  EXPECT_EQ(fallos, 0);
}

TEST(JsonDe, EscapesControlsAndReplacesBadUtf8) {
  Linea l;
  // The last two bytes are invalid UTF-8 in different ways: 0xff can't start a sequence, and 0xc3
  // starts a two-byte one that the text cuts off. Each becomes one U+FFFD, while 0x7f and the
  // valid é pass unchanged.
  static const char kUri[] = "a\"b\\c\b\t\n\f\r\x01\x1f\x7f é\xff\xc3";
  l.uri = std::string_view(kUri, sizeof kUri - 1);
  const std::string j = json_de(l, Privacidad::None);
  EXPECT_NE(j.find(R"("uri":"a\"b\\c\b\t\n\f\r\u0001\u001f)" "\x7f é\xEF\xBF\xBD\xEF\xBF\xBD\"}"),
            std::string::npos)
      << j;
}

// Plain bytes are taken several at a time (a short text as one word): a byte that needs work
// is caught wherever it falls, in a text of any length.
TEST(JsonDe, CatchesEscapesAndBadBytesAtEveryOffset) {
  // The last two pairs must come out as they went in, which catches a writer that treats high
  // bytes or 0x7f as needing work.
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {"\xff", "\xEF\xBF\xBD"}, {"\xc3\xa9", "\xc3\xa9"}, {"\x7f", "\x7f"}};
  for (const auto& [byte, escrito] : casos) {
    // Lengths 1 to 20 with the probe at each position give 210 placements per case. The probe
    // counts as one here even when it is the two-byte é.
    for (std::size_t largo = 1; largo <= 20; ++largo) {
      for (std::size_t antes = 0; antes < largo; ++antes) {
        const std::size_t despues = largo - 1 - antes;
        const std::string uri = std::string(antes, 'a') + std::string(byte) + std::string(despues, 'z');
        Linea l;
        l.uri = uri;
        const std::string esperado =
            "\"uri\":\"" + std::string(antes, 'a') + std::string(escrito) + std::string(despues, 'z') + "\"}";
        EXPECT_NE(json_de(l, Privacidad::None).find(esperado), std::string::npos) << antes << " " << escrito;
      }
    }
  }
}

TEST(Truncar, AddressFormsUnderEachPrivacy) {
  struct Caso {
    std::string_view ip;
    Privacidad privacidad;
    std::optional<std::string_view> texto;
  };
  // Truncated keeps three octets of IPv4 or three groups of IPv6, and treats an IPv4-mapped
  // address as IPv4. The third group is written even when zero, hence 2001:db8:0::. In the full
  // form, :: replaces the longest run of zero groups, the first one on a tie, and a single zero
  // group is left as 0.
  for (const Caso& c : std::initializer_list<Caso>{
           {"203.0.113.77", Privacidad::Full, "203.0.113.77"},
           {"203.0.113.77", Privacidad::Truncated, "203.0.113.0"},
           {"203.0.113.77", Privacidad::None, std::nullopt},
           {"2001:db8:85a3:8d3:1319:8a2e:370:7348", Privacidad::Truncated, "2001:db8:85a3::"},
           {"2001:db8::1", Privacidad::Truncated, "2001:db8:0::"},
           {"::ffff:198.51.100.9", Privacidad::Truncated, "198.51.100.0"},
           {"::ffff:198.51.100.9", Privacidad::Full, "::ffff:198.51.100.9"},
           {"2001:db8:0:0:1:0:0:1", Privacidad::Full, "2001:db8::1:0:0:1"},
           {"2001:0:0:1:0:0:0:1", Privacidad::Full, "2001:0:0:1::1"},
           {"2001:db8:0:1:1:1:1:1", Privacidad::Full, "2001:db8:0:1:1:1:1:1"},
           {"::", Privacidad::Full, "::"},
           {"::1", Privacidad::Full, "::1"},
           {"::102:304", Privacidad::Full, "::102:304"},
           {"fe80::", Privacidad::Full, "fe80::"},
           {"::", Privacidad::None, std::nullopt},
       }) {
    auto ip = Ip::leer(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(truncar(*ip, c.privacidad), c.texto) << c.ip;
  }
}

TEST(SelloUtc, CivilDatesAndTimes) {
  struct Caso {
    std::time_t segundos;
    std::string_view sello;
  };
  // Times before 1970 are held at the epoch, as -5 shows. 2000 has a February 29, the year 2100
  // case stops at the last second of February 28, and year 10000 widens the stamp to five digits.
  for (const Caso& c : std::initializer_list<Caso>{
           {0, "1970-01-01T00-00-00"},
           {-5, "1970-01-01T00-00-00"},
           {1735787045, "2025-01-02T03-04-05"},
           {951782400, "2000-02-29T00-00-00"},
           {4107542399, "2100-02-28T23-59-59"},
           {253402300800, "10000-01-01T00-00-00"},
       }) {
    EXPECT_EQ(sello_utc(c.segundos), c.sello) << c.segundos;
  }
}

TEST(Ahora, IsWallClockSeconds) {
  const double t = ahora();
  // time() drops the fraction of a second, so the two readings can differ by nearly a second even
  // when taken together.
  EXPECT_NEAR(t, static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
}  // namespace keldo_red::acceso
