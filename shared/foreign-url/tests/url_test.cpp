/*
 * Checks address resolution and query pairs in two ways: against fixed cases with their expected
 * text, and against node's results for random input. The random tests generate all cases first,
 * hand them to one node process as a file with one JSON value per line, and match its output lines
 * to the cases by position. For addresses both sides are reduced to plain text, with "error" for a
 * refused one, so that a refusal compares like a result.
 */
#include "foreign_url/url.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "base/prueba.hpp"
#include "base/utf8.hpp"

namespace foreign_url {
namespace {

// Parses the base alone, then joins the reference to it. A refused base and a refused reference
// both give "error", so a row doesn't tell which of them failed.
std::string resolver(std::string_view base, std::string_view ref) {
  auto b = Url::parsear(base);
  if (!b) return "error";
  auto u = b->unir(ref);
  return u ? u->texto() : "error";
}

// In the first row the base's segments are b, c and d: d gives way to the reference, ".." removes
// c and x is added, which leaves "/b/x".
TEST(Url, ResolvesAsBrowsersDo) {
  struct Caso {
    std::string_view base, ref, esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"http://a.com/b/c/d?q#f", "../x", "http://a.com/b/x"},
           {"http://a.com/b/c/d", "..", "http://a.com/b/"},
           {"http://a.com/b/c/d", "./", "http://a.com/b/c/"},
           {"http://a.com/b/c/d", "%2e%2E/x", "http://a.com/b/x"},
           {"http://a.com/b/c/d", "/../../x", "http://a.com/x"},
           {"http://a.com/b", "\\\\other.com\\p\\q", "http://other.com/p/q"},
           {"http://a.com/b", "//other.com", "http://other.com/"},
           {"http://a.com/b", "?x=1", "http://a.com/b?x=1"},
           {"http://a.com/b?y", "#z", "http://a.com/b?y#z"},
           {"http://a.com/b", "", "http://a.com/b"},
           {"http://a.com/b#f", "", "http://a.com/b"},
           {"http://a.com/", "HTTP://A.COM:80/X", "http://a.com/X"},
           {"http://a.com/", "https://a.com:443/", "https://a.com/"},
           {"http://a.com/", "https://a.com:0443/", "https://a.com/"},
           {"http://a.com/", "http://a.com:8080/", "http://a.com:8080/"},
           {"http://a.com/", "http://a.com:65536/", "error"},
           {"http://a.com/", "http://a.com:x/", "error"},
           {"http://a.com/", "http:b", "http://a.com/b"},
           {"http://a.com/", "https:b", "https://b/"},
           {"http://a.com/", "http://", "error"},
           {"http://a.com/", "http://u:p@h.com/", "http://u:p@h.com/"},
           {"http://a.com/", "http://u@:p@h.com/", "http://u%40:p@h.com/"},
           {"http://a.com/", "http://@h.com/", "http://h.com/"},
           {"http://a.com/", "http://0x7f.1/", "http://127.0.0.1/"},
           {"http://a.com/", "http://2130706433/", "http://127.0.0.1/"},
           {"http://a.com/", "http://0177.0.0.1/", "http://127.0.0.1/"},
           {"http://a.com/", "http://1.2.3.4.5/", "error"},
           {"http://a.com/", "http://256.1/", "error"},
           {"http://a.com/", "http://1.2.3.09/", "error"},
           {"http://a.com/", "http://foo.09/", "error"},
           {"http://a.com/", "http://foo.0x/", "error"},
           {"http://a.com/", "http://1.2.3.4./", "http://1.2.3.4/"},
           {"http://a.com/", "http://[::1]:8080/", "http://[::1]:8080/"},
           {"http://a.com/", "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
           {"http://a.com/", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
           {"http://a.com/", "http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
           {"http://a.com/", "http://[1::2::3]/", "error"},
           {"http://a.com/", "http://[::1/", "error"},
           {"http://a.com/", "http://ＥＸＡＭＰＬＥ。com/", "http://example.com/"},
           {"http://a.com/", "http://mañana.com/", "http://xn--maana-pta.com/"},
           {"http://a.com/", "http://faß.de/", "http://xn--fa-hia.de/"},
           {"http://a.com/", "http://xn--a.com/", "error"},
           {"http://a.com/", "http://a%41.com/", "http://aa.com/"},
           {"http://a.com/", "http://a b.com/", "error"},
           {"http://a.com/", "http://a<b/", "error"},
           {"http://a.com/", "http://a%25b/", "error"},
           {"http://a.com/", "http://a_b.com/", "http://a_b.com/"},
           {"http://a.com/", "/a b/ü?q=a b'ü#f g`", "http://a.com/a%20b/%C3%BC?q=a%20b%27%C3%BC#f%20g%60"},
           {"http://a.com/", "/a^b{c}|d", "http://a.com/a^b%7Bc%7D|d"},
           {"http://a.com/", "  \t/a\nb\r  ", "http://a.com/ab"},
           {"http://a.com/", "mailto:x@y.z", "mailto:x@y.z"},
           {"http://a.com/", "javascript:void(0)", "javascript:void(0)"},
           {"http://a.com/", "data:text/plain,a b", "data:text/plain,a b"},
           {"http://a.com/", "foo://H:1/a/../b?q'#f", "foo://H:1/b?q'#f"},
           {"http://a.com/", "foo:/.//p", "foo:/.//p"},
           {"http://a.com/", "foo://a b/", "error"},
           {"mailto:x@y", "z", "error"},
           {"mailto:x@y", "#z", "mailto:x@y#z"},
           {"http://a.com/", "\xff/x", "http://a.com/%EF%BF%BD/x"},
       }) {
    // The message carries base and reference, because the expected text is shared by several rows
    // and doesn't identify one.
    EXPECT_EQ(resolver(c.base, c.ref), c.esperado) << c.base << " + " << c.ref;
  }
}

TEST(Url, ComponentsAndOrigin) {
  // Scheme and host come back in lowercase; the credentials keep their case.
  auto u = Url::parsear("HTTPS://User:Pw@Example.COM:8443/a/b?x=1#top");
  // The lines below dereference the optional, so a failed parse has to end the test here.
  ASSERT_TRUE(u);
  EXPECT_EQ(u->esquema(), "https");
  EXPECT_EQ(*u->host(), "example.com");
  EXPECT_EQ(u->puerto(), 8443);
  EXPECT_EQ(u->ruta(), "/a/b");
  EXPECT_EQ(*u->consulta(), "x=1");
  EXPECT_EQ(*u->fragmento(), "top");
  EXPECT_EQ(u->origen(), "https://example.com:8443");
  // Both setters rebuild the text, so texto() then ends with the path.
  u->poner_consulta(std::nullopt);
  u->poner_fragmento(std::nullopt);
  EXPECT_EQ(u->texto(), "https://User:Pw@example.com:8443/a/b");
  EXPECT_EQ(Url::parsear("mailto:a@b")->origen(), "null");
  EXPECT_FALSE(Url::parsear("mailto:a@b")->host());
  // Without a base there is no scheme to take over, so a relative reference fails.
  EXPECT_FALSE(Url::parsear("relative/only"));
  // A lone "?" makes a query that is present and empty, unlike an address without one.
  EXPECT_EQ(*Url::parsear("http://a.com/?")->consulta(), "");
}

TEST(Pares, ReadAndWriteLikeUrlSearchParams) {
  EXPECT_EQ(escribir_pares(leer_pares("a=b%20c")), "a=b+c");
  // The doubled "&" gives no pair, "b" gets an empty value and "=x" an empty name. "%zz" is no
  // escape, so its "%" is kept and written as "%25"; "+" is read as a space and "%41" as A.
  EXPECT_EQ(escribir_pares(leer_pares("a=1&&b&=x&c=%zz+%41")), "a=1&b=&=x&c=%25zz+A");
  // The escaped "=" and "&" don't split anything, because the text is cut up before it is decoded.
  // The single byte FF isn't valid UTF-8 and becomes U+FFFD.
  const Pares p = leer_pares("k%3D=v%26w&%FF=~*");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"k=", "v&w"}));
  EXPECT_EQ(p[1].first, "\xEF\xBF\xBD");
  EXPECT_EQ(escribir_pares(p), "k%3D=v%26w&%EF%BF%BD=%7E*");
}

// Random references made of the pieces that matter to the parser, resolved by us and by node's
// URL against a few bases; every difference is listed.
std::string referencia_al_azar(std::mt19937& azar) {
  // Each piece is whole UTF-8 by itself, so any joined string is valid too; dump() in the test
  // below throws on invalid bytes.
  static const std::vector<std::string> piezas = {
      "/", "\\", "//", ".", "..", "%2e", "%2E%2e", "a", "B", "x.y", "?", "#", "&", "=", "+", "%20", " ", "%",
      "%zz", "@", ":", "::", "[", "]", "[::1]", "[1:2::3]", "http:", "https:", "HTTP://", "foo:", "mailto:",
      "ex.com", "EX.com", "ñ", "é", "ü.de", "xn--", "0x7f", "127.0.0.1", "1.2", "0", "08", "255", "4294967295",
      ":8080", ":80", ":443", "'", "\"", "<", ">", "`", "{", "}", "^", "|", "~", "\t", "\x7f", "%00", "ß", "。",
      "－", "u:p@", "\xe2\x80\x8d", "a..b", "-", "_"};
  // Both ends of these ranges are included, hence the size minus one.
  std::uniform_int_distribution<std::size_t> cuantas(1, 8), cual(0, piezas.size() - 1);
  std::string r;
  for (std::size_t i = cuantas(azar); i > 0; --i) r += piezas[cual(azar)];
  return r;
}

// A host that libidn2 refuses by IDNA2008's rules while browsers take it: an "xn--" label
// (symbols beside non-ASCII letters) or a label at a hyphen's edge.
bool idna_mas_estricto(std::string_view href) {
  const auto i = href.find("//");
  if (i == std::string_view::npos) return false;
  std::string_view host = href.substr(i + 2);
  host = host.substr(0, host.find_first_of("/?#"));
  // The added dots let the first and last label match like the inner ones: "-a.com" becomes
  // ".-a.com." and so contains ".-".
  const std::string h = "." + std::string(host) + ".";
  return h.find("xn--") != std::string::npos || h.find(".-") != std::string::npos || h.find("-.") != std::string::npos;
}

TEST(Url, AgreesWithNodeOnRandomReferences) {
  const std::vector<std::string> bases = {"http://ex.com/a/b/c?q=1#f", "https://www.ex.com:8443/", "http://[::1]/x/",
                                          "https://127.0.0.1/a", "foo://h/p/q", "http://ex.com"};
  // The seed is fixed, so that a difference shows up again on the next run.
  std::mt19937 azar(68);
  base::prueba::CarpetaTemporal tmp;
  std::string entrada;
  std::vector<std::pair<std::string, std::string>> pares;
  for (int i = 0; i < 20000; ++i) {
    pares.emplace_back(bases[static_cast<std::size_t>(i) % bases.size()], referencia_al_azar(azar));
    // dump() without an indent stays on one line and escapes control characters such as tabs, so
    // each line is one case.
    entrada += nlohmann::json::array({pares.back().first, pares.back().second}).dump() + "\n";
  }
  const auto archivo = tmp.escribir("pares.jsonl", entrada);
  const auto e = base::prueba::ejecutar("node '" FIXTURES_DIR "/resolver.js' < '" + archivo.string() + "'");
  ASSERT_EQ(e.codigo, 0);
  std::vector<std::string> lineas;
  // Text counts as a line only if a line break ends it; `j` is the place of that break.
  for (std::size_t i = 0, j; (j = e.salida.find('\n', i)) != std::string::npos; i = j + 1)
    lineas.push_back(e.salida.substr(i, j - i));
  // Results belong to cases by position, so one missing line would shift the later comparisons.
  ASSERT_EQ(lineas.size(), pares.size());
  int diferencias = 0;
  for (std::size_t i = 0; i < pares.size(); ++i) {
    const auto j = nlohmann::json::parse(lineas[i]);
    // A JSON null stands for an address that node refuses.
    const std::string suyo = j.is_null() ? "error" : j.get<std::string>();
    const std::string nuestro = resolver(pares[i].first, pares[i].second);
    // Excused in one direction only: we refuse, node accepts, and its host has one of the shapes
    // named above. Two different addresses still count as a difference.
    if (suyo != nuestro && nuestro == "error" && idna_mas_estricto(suyo)) continue;
    // All other differences are counted, but only the first 30 are printed.
    if (suyo != nuestro && ++diferencias <= 30)
      ADD_FAILURE() << nlohmann::json(pares[i].first).dump() << " + " << nlohmann::json(pares[i].second).dump()
                    << "\n  node: " << suyo << "\n  ours: " << nuestro;
  }
  EXPECT_EQ(diferencias, 0);
}

TEST(Pares, AgreeWithNodeOnRandomQueries) {
  std::mt19937 azar(30);
  // ASCII only: node 20 decodes a raw "ñ" that follows any escape into U+FFFDs (the table
  // above holds the non-ASCII cases).
  const std::string alfabeto = "ab=&+% 20~*'!();:/?#";
  // Lengths start at 0, so the empty query is tested as well.
  std::uniform_int_distribution<std::size_t> largo(0, 16), cual(0, alfabeto.size() - 1);
  std::vector<std::string> consultas;
  std::string entrada;
  for (int i = 0; i < 5000; ++i) {
    std::string q;
    for (std::size_t n = largo(azar); n > 0; --n) q.push_back(alfabeto[cual(azar)]);
    q = base::utf8_reparado(q);
    consultas.push_back(q);
    entrada += nlohmann::json(q).dump() + "\n";
  }
  base::prueba::CarpetaTemporal tmp;
  const auto archivo = tmp.escribir("q.jsonl", entrada);
  const auto e = base::prueba::ejecutar("node '" FIXTURES_DIR "/pares.js' < '" + archivo.string() + "'");
  ASSERT_EQ(e.codigo, 0);
  std::size_t i = 0, k = 0;
  // Stops at the end of the shorter list; the check of `k` after the loop then catches missing
  // lines.
  for (std::size_t j; (j = e.salida.find('\n', i)) != std::string::npos && k < consultas.size(); i = j + 1, ++k) {
    const auto suyo = nlohmann::json::parse(e.salida.substr(i, j - i));
    const Pares nuestros = leer_pares(consultas[k]);
    // Starts as an array, so that a query without pairs compares as [] and not as null.
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& [n, v] : nuestros) lista.push_back({n, v});
    // The first element holds node's pairs in order and the second their serialization, so reading
    // and writing are checked separately.
    EXPECT_EQ(lista, suyo[0]) << consultas[k];
    EXPECT_EQ(escribir_pares(nuestros), suyo[1].get<std::string>()) << consultas[k];
  }
  EXPECT_EQ(k, consultas.size());
}

}  // namespace
}  // namespace foreign_url
