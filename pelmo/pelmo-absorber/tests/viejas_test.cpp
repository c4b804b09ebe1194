/*
 * Checks how old addresses of a copied site are turned into redirects, and how the source is asked
 * about them. The first tests work on Viejas alone, with a set of served paths standing for the
 * copy: rules are added, aliases derived from posts and pages, and the result written out. The
 * later ones run Api and adonde_redirige against a local Servidor, whose list of targets shows how
 * many requests were made and for what. Those counts are part of the expected behaviour, because
 * they prove that paging and redirect chains stop.
 */
#include "pelmo_absorber/contenido/viejas.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/prueba.hpp"
#include "pelmo_absorber/contenido/api.hpp"
#include "servidor_prueba.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber::contenido {
namespace {

using nlohmann::json;
using prueba::Servidor;

using prueba::url;

TEST(Viejas, RulePolicy) {
  const Servidas servidas = {"/", "/a/", "/b/"};
  Viejas v;
  v.regla("/a/", "/b/", servidas);      // the copy serves /a/: never redirected away
  v.regla("/x", "/x", servidas);        // to itself
  v.regla("/y", "/nada/", servidas);    // to a path not served
  v.regla("/z", "/a/", servidas);
  v.regla("/z", "/b/", servidas);       // the first rule wins
  v.regla("/?p=3", "/a/", servidas);    // a query is never served, so it may redirect
  v.sin_destino("/feed/", "/nada/", servidas);
  v.sin_destino("/cat/", "/", servidas);
  v.sin_destino("/a/", "/", servidas);  // served: nothing
  // The map compares keys byte by byte, so "/?p=3" comes first: "?" sorts before letters.
  EXPECT_EQ(v.reglas, (std::map<std::string, std::string>{{"/?p=3", "/a/"}, {"/cat/", "/"}, {"/z", "/a/"}}));
  // "/feed/" has no rule because its fallback "/nada/" is not served, yet it is still listed.
  // "/cat/" is in both places: it redirects to "/" and is also noted as having no page of its own.
  EXPECT_EQ(v.sin_par, (std::set<std::string>{"/cat/", "/feed/"}));
}

// A post gets "/?p=ID" and a path made of its year, month and slug; a page gets both "/?p=ID" and
// "/?page_id=ID". Each alias passes through the set of served paths and leads to the entry's own
// path.
TEST(Viejas, AliasesOfPostsAndPages) {
  const Servidas servidas = {"/hola-mundo/", "/acerca/"};
  const auto post = Publicada::de(json{{"id", 12}, {"slug", "hola-mundo"}, {"date", "2024-05-01T10:00:00"},
                                       {"link", "https://a.example/hola-mundo/"}},
                                  true);
  const auto page = Publicada::de(json{{"id", 7}, {"link", "https://a.example/acerca/"}}, false);
  ASSERT_TRUE(post && page);
  EXPECT_EQ(post->mes, "2024/05");
  Viejas v;
  v.alias(*post, post->ruta, servidas);
  v.alias(*page, page->ruta, servidas);
  EXPECT_EQ(v.reglas, (std::map<std::string, std::string>{{"/2024/05/hola-mundo/", "/hola-mundo/"},
                                                          {"/?p=12", "/hola-mundo/"},
                                                          {"/?p=7", "/acerca/"},
                                                          {"/?page_id=7", "/acerca/"}}));
  // Each value lacks one thing an entry needs: no id, a fractional id, an id of 2^64-1, which no
  // signed 64-bit number can hold, no link, a link that is not absolute, and a list instead of an
  // object. All must give no value rather than throw.
  for (const json& malo : {json{{"link", "https://a/"}}, json{{"id", 1.5}, {"link", "https://a/"}},
                           json{{"id", 18446744073709551615ull}, {"link", "https://a/"}}, json{{"id", 1}},
                           json{{"id", 1}, {"link", "no es absoluta"}}, json::array()})
    EXPECT_FALSE(Publicada::de(malo, true)) << malo;
}

TEST(Viejas, WrittenInOrderAfterTheHeading) {
  base::prueba::CarpetaTemporal tmp;
  Viejas v;
  const Servidas servidas = {"/x/", "/y/"};
  v.regla("/b/", "/x/", servidas);
  v.regla("/a/", "/y/", servidas);
  ASSERT_TRUE(v.escribir(tmp / "_redirects"));
  const std::string t = base::prueba::leer_todo(tmp / "_redirects");
  // The heading is 135 bytes long, with "ó" counting as two, so any change to its wording changes
  // this number here and below. "/a/" comes out before "/b/" although it was added second, because
  // the rules are written in key order.
  EXPECT_EQ(t.substr(135), "/a/ /y/\n/b/ /x/\n");
  EXPECT_TRUE(t.substr(0, 135).ends_with("[código, 301 si no se dice]\n")) << t;
  // Missing parent folders are not created; the write reports failure.
  EXPECT_FALSE(Viejas{}.escribir(tmp / "no" / "hay" / "carpeta"));
}

// Sets the wait between requests to zero, so tests that make many requests do not sleep.
struct ConServidor : ::testing::Test {
  Opciones opciones = [] {
    Opciones o;
    o.espera = std::chrono::milliseconds(0);
    return o;
  }();
};

// A JSON list of n objects with ids 0 to n-1, the shape of one collection page.
std::string items(int n) {
  json a = json::array();
  for (int i = 0; i < n; ++i) a.push_back({{"id", i}});
  return a.dump();
}

// A full page of 100 makes the client ask for another, and a shorter one ends the list, so 100 and
// 50 give 150 items in two requests. An error on page 2 ends the list and keeps the first 100. A
// server that ignores page= sends the same 100 again, and they must be neither added twice nor
// asked for a third time.
TEST_F(ConServidor, CollectionPages) {
  struct Caso {
    const char* nombre;
    std::function<std::string(const std::string&)> responder;
    std::size_t items;  // or none: an error
    std::size_t pedidos;
    const char* error = nullptr;
  };
  // Takes the single digit after "&page=", which is enough for the two pages these cases reach.
  // The "&" keeps "per_page=" from matching.
  const auto pagina = [](const std::string& o) { return o.substr(o.find("&page=") + 6, 1); };
  for (const Caso& c : std::initializer_list<Caso>{
           {"100 then an error", [&](const std::string& o) {
              return pagina(o) == "1" ? Servidor::respuesta(200, items(100)) : Servidor::respuesta(400, "{}");
            }, 100, 2},
           {"none", [](const std::string&) { return Servidor::respuesta(200, "[]"); }, 0, 1},
           {"an object", [](const std::string&) { return Servidor::respuesta(200, "{}"); }, 0, 1, "pelmo-abs-not-a-list"},
           {"HTML", [](const std::string&) { return Servidor::respuesta(200, "<html>", "text/html"); }, 0, 1,
            "pelmo-abs-not-json"},
           {"page= ignored", [](const std::string&) { return Servidor::respuesta(200, items(100)); }, 100, 2},
           {"150", [&](const std::string& o) {
              return Servidor::respuesta(200, items(pagina(o) == "1" ? 100 : 50));
            }, 150, 2},
       }) {
    // A new server for each case starts its list of targets empty, so the counts below belong to
    // that case alone.
    Servidor s(c.responder);
    auto a = Absorber::nuevo(url(s.base()), opciones);
    ASSERT_TRUE(a);
    Api api(url(s.base()), *a);
    auto r = api.coleccion_con("posts", "&_fields=id");
    if (c.error) {
      ASSERT_FALSE(r) << c.nombre;
      EXPECT_STREQ(r.error().id(), c.error) << c.nombre;
    } else {
      ASSERT_TRUE(r) << c.nombre << ": " << r.error().en("en-US");
      EXPECT_EQ(r->size(), c.items) << c.nombre;
    }
    const auto p = s.pedidos();
    EXPECT_EQ(p.size(), c.pedidos) << c.nombre;
    EXPECT_EQ(p.front(), "/wp-json/wp/v2/posts?per_page=100&page=1&_fields=id") << c.nombre;
  }
}

// The error carries the address actually requested, with "sub/" from the base in front of the
// relative path, not just the path passed in.
TEST_F(ConServidor, NotJsonNamesTheResolvedAddress) {
  Servidor s([](const std::string&) { return Servidor::respuesta(200, "<html>", "text/html"); });
  auto a = Absorber::nuevo(url(s.base()), opciones);
  ASSERT_TRUE(a);
  auto r = Api(url(s.base() + "sub/"), *a).json("wp-json/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().arg("url"), s.base() + "sub/wp-json/x");
}

TEST_F(ConServidor, FollowingRedirectsByHand) {
  Servidor s([](const std::string& o) {
    if (o == "/ok") return Servidor::respuesta(200, "x", "text/html");
    // The next request must be for plain "/dos": with the query or fragment left on, the responder
    // would not recognise it and would send the client to the loop.
    if (o == "/uno") return Servidor::respuesta(301, "", "text/html", "Location: /dos?ver=1#f\r\n");
    if (o == "/dos") return Servidor::respuesta(302, "", "text/html", "Location: /entrada/\r\n");
    if (o == "/tres") return Servidor::respuesta(301, "", "text/html", "Location: /ok\r\n");
    if (o == "/roto") return Servidor::respuesta(301, "", "text/html", "Location: /falta\r\n");
    if (o == "/afuera") return Servidor::respuesta(301, "", "text/html", "Location: file:///etc/passwd\r\n");
    return Servidor::respuesta(301, "", "text/html", "Location: /bucle\r\n");  // /bucle and the rest
  });
  auto a = Absorber::nuevo(url(s.base()), opciones);
  ASSERT_TRUE(a);
  // A known destination, keyed by its full address. A chain that reaches it ends there without a
  // request, which is how "/uno" resolves although the server has no page for "/entrada/".
  a->destinos[s.base() + "entrada/"] = "/entrada/";
  // An address that answers without redirecting gives no value, so it can be told apart from
  // "/tres", which redirects to the very same page.
  EXPECT_FALSE(adonde_redirige(*a, url(s.base() + "ok")));
  EXPECT_EQ(adonde_redirige(*a, url(s.base() + "uno"))->texto(), s.base() + "entrada/");
  EXPECT_EQ(adonde_redirige(*a, url(s.base() + "tres"))->texto(), s.base() + "ok");
  EXPECT_FALSE(adonde_redirige(*a, url(s.base() + "roto")));
  // A redirect that leaves HTTP for a file address gives no target.
  EXPECT_FALSE(adonde_redirige(*a, url(s.base() + "afuera")));
  const std::size_t antes = s.pedidos().size();
  EXPECT_FALSE(adonde_redirige(*a, url(s.base() + "bucle")));
  // "/bucle" redirects to itself, so only the limit of eight requests ends the chain. The
  // difference is taken because the server's list already holds the requests of the checks above.
  EXPECT_EQ(s.pedidos().size() - antes, 8u);
  for (const std::string& p : s.pedidos()) EXPECT_NE(p, "/entrada/") << "a destination is never asked for";
}

}  // namespace
}  // namespace pelmo_absorber::contenido
