/*
 * Checks three steps of log handling: leer splitting a text into records, unreadable lines and
 * blank lines, es_robot judging an agent, and resumen::top ranking counts. Two sample lines, one
 * per log format, serve as building blocks for the line-splitting tests. The tables add the input
 * to each failure message, so a failing row can be told from its neighbours.
 */
#include <initializer_list>

#include <gtest/gtest.h>

#include "foreign_weblog/acceso.hpp"
#include "foreign_weblog/resumen.hpp"

namespace foreign_weblog {
namespace {

// Both samples describe one request: 13:55:36 UTC on 10 October 2000 is 971186136 in Unix seconds.
// CrLfLinesReadLikeLfLines compares their records, so change them together.
const std::string kCombinada = R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET /a HTTP/1.1" 200 5)";
const std::string kJson = R"({"ts":971186136,"logger":"http.log.access","request":{"client_ip":"192.0.2.1","method":"GET","uri":"/a"},"status":200,"size":5})";

TEST(Leer, CountsEveryLineOnce) {
  // The three counts of a row add up to its number of lines: the garbage row has four, two read
  // and two unreadable.
  struct Caso { std::string texto; std::size_t accesos; std::uint64_t ilegibles; std::uint64_t vacias; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", 0, 0, 0},
           {"\n", 0, 0, 1},
           {kCombinada, 1, 0, 0},                       // no final line feed
           {kCombinada + "\n", 1, 0, 0},                // a final line feed adds no line
           {kCombinada + "\n\n", 1, 0, 1},
           {"   \n\t\r\n" + kJson + "\n", 1, 0, 2},     // whitespace-only lines are blank
           {"garbage\n" + kJson + "\n{not json\n" + kCombinada, 2, 2, 0},
           {"  " + kJson + "\n", 1, 0, 0},             // leading whitespace before "{"
           {kCombinada + "\r", 0, 1, 0},                // a lone final "\r" stays in the size field
       }) {
    const Lectura l = leer(c.texto);
    EXPECT_EQ(l.accesos.size(), c.accesos) << c.texto;
    EXPECT_EQ(l.ilegibles, c.ilegibles) << c.texto;
    EXPECT_EQ(l.vacias, c.vacias) << c.texto;
  }
}

TEST(Leer, CrLfLinesReadLikeLfLines) {
  const std::string lf = kCombinada + "\n" + kJson + "\n" + kCombinada + R"( "-" "agent")" + "\n";
  std::string crlf;
  for (char c : lf) {
    // Puts "\r" before each "\n", so the two texts differ in their line ends alone.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const Lectura a = leer(lf);
  const Lectura b = leer(crlf);
  ASSERT_EQ(a.accesos.size(), 3u);
  EXPECT_EQ(a.accesos, b.accesos);
  EXPECT_EQ(b.ilegibles, 0u);
  EXPECT_EQ(b.accesos[2].agente, "agent");
  EXPECT_EQ(a.accesos[0], a.accesos[1]);  // both formats give the same record
}

TEST(Leer, KeepsLineOrder) {
  // The middle line's time, 2, is far earlier than its neighbours', so sorting by time would move
  // it to the front and fail here.
  const Lectura l = leer(R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET /1 HTTP/1.1" 200 5)" "\n"
                         R"({"ts":2,"logger":"http.log.access","request":{"client_ip":"x","uri":"/2"}})" "\n"
                         R"(192.0.2.1 - - [10/Oct/2000:13:55:36 +0000] "GET /3 HTTP/1.1" 200 5)");
  ASSERT_EQ(l.accesos.size(), 3u);
  EXPECT_EQ(l.accesos[0].ruta, "/1");
  EXPECT_EQ(l.accesos[1].ruta, "/2");
  EXPECT_EQ(l.accesos[2].ruta, "/3");
}

TEST(EsRobot, FindsMarkersInAnyCase) {
  struct Caso { std::optional<std::string> agente; bool robot; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"Mozilla/5.0 (compatible; Googlebot/2.1)", true},
           {"CURL/8", true},
           {"Mozilla/5.0 HeadlessChrome/120", true},
           {"facebookexternalhit/1.1", true},
           {"python-requests/2.31", true},
           {"Site Monitoring Service", true},
           {"Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", false},
           {"python-urllib/3", false},
           {std::nullopt, false},
       }) {
    // Only the agent is set, so the verdict has to come from it; a missing agent counts as no
    // robot.
    Acceso a;
    a.agente = c.agente;
    EXPECT_EQ(a.es_robot(), c.robot) << c.agente.value_or("(none)");
  }
}

TEST(Top, RanksByCountThenKey) {
  using Lista = std::vector<std::pair<std::string, std::uint64_t>>;
  const std::map<std::string, std::uint64_t> cuentas = {{"a", 2}, {"b", 5}, {"c", 2}};
  // "a" and "c" tie at 2, and the smaller key takes the last of the two places.
  EXPECT_EQ(resumen::top(cuentas, 2), (Lista{{"b", 5}, {"a", 2}}));
  // A limit above the number of keys returns them all.
  EXPECT_EQ(resumen::top(cuentas, 10), (Lista{{"b", 5}, {"a", 2}, {"c", 2}}));
  EXPECT_EQ(resumen::top(cuentas, 0), Lista{});
  // Keys compare as bytes: a high byte sorts after ASCII.
  EXPECT_EQ(resumen::top({{"\xc3\xa9", 1}, {"z", 1}}, 2), (Lista{{"z", 1}, {"\xc3\xa9", 1}}));
}

}  // namespace
}  // namespace foreign_weblog
