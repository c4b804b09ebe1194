// The mirror absorption's refusals before any request: the target folder and the start host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/prueba.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "servidor_prueba.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber {
namespace {

TEST(Absorber, RefusedBeforeAnyRequest) {
  prueba::Servidor s([](const std::string&) { return prueba::Servidor::respuesta(200, "<p>x</p>", "text/html"); });
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("oculto/.h", "");
  tmp.escribir("archivo", "");
  Opciones o;
  o.espera = std::chrono::milliseconds(0);
  struct Caso {
    std::string url;
    std::filesystem::path dir;
    const char* id;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {s.base(), tmp / "oculto", "pelmo-abs-not-empty"},
           {s.base(), tmp / "archivo", "pelmo-def-raw"},
           {"mailto:a@b.example", tmp / "m", "pelmo-abs-no-host"},
           {"http://../", tmp / "d" / "e", "pelmo-abs-no-host"},
           {"http://./", tmp / "d" / "e", "pelmo-abs-no-host"},
       }) {
    auto r = absorber(*Url::parsear(c.url), c.dir, o);
    ASSERT_FALSE(r) << c.url;
    EXPECT_STREQ(r.error().id(), c.id) << c.url << " " << r.error().en("en-US");
  }
  EXPECT_TRUE(s.pedidos().empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "m"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "d"));
}

// An empty folder is fine, and what a loopback site gives lands under its host's folder.
TEST(Absorber, EmptyTargetAccepted) {
  prueba::Servidor s([](const std::string& o) {
    if (o == "/") return prueba::Servidor::respuesta(200, "<html><head><title>T</title></head><body>x</body></html>", "text/html");
    return prueba::Servidor::respuesta(404, "", "text/html");
  });
  base::prueba::CarpetaTemporal tmp;
  std::filesystem::create_directories(tmp / "vacia");
  Opciones o;
  o.espera = std::chrono::milliseconds(0);
  auto r = absorber(*Url::parsear(s.base()), tmp / "vacia", o);
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->raiz, tmp / "vacia" / "127.0.0.1");
  EXPECT_EQ(r->paginas, 1u);
  EXPECT_EQ(r->titulo, "T");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "vacia" / "127.0.0.1" / "index.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "vacia" / "127.0.0.1" / "_redirects"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "vacia" / "media"));
}

Opciones sin_espera() {
  Opciones o;
  o.espera = std::chrono::milliseconds(0);
  return o;
}

// A path past PATH_MAX, in segments short enough to be kept as they are: a file no copy can hold.
std::string ruta_honda() {
  std::string hondo;
  for (int i = 0; i < 30; ++i) hondo += "/" + std::string(140, 'a' + i % 26);
  return hondo + "/x.png";
}

bool fallido(const Informe& i, std::string_view sufijo) {
  return std::any_of(i.fallidos.begin(), i.fallidos.end(), [&](const auto& f) { return f.first.ends_with(sufijo); });
}

// Paths the file system refuses cost their own file only: each is a failure with its reason,
// and the copy still ends with its site file, its redirects and the other files.
TEST(Absorber, UnwritablePathsAreFailuresOfTheirOwn) {
  const std::string hondo = ruta_honda();
  prueba::Servidor s([&](const std::string& o) {
    if (o == "/")
      return prueba::Servidor::respuesta(200,
                                         "<html><body><img src=\"/cosa\"><img src=\"/cosa/dentro.png\">"
                                         "<a href=\"/doc.pdf\">d</a><a href=\"/doc.pdf/pagina.html\">p</a>"
                                         "<img src=\"" +
                                             hondo + "\"><img src=\"/bien.png\"></body></html>",
                                         "text/html");
    if (o.ends_with(".html")) return prueba::Servidor::respuesta(200, "<p>p</p>", "text/html");
    return prueba::Servidor::respuesta(200, "bytes", "image/png");
  });
  base::prueba::CarpetaTemporal tmp;
  auto r = absorber(prueba::url(s.base()), tmp / "d", sin_espera());
  ASSERT_TRUE(r) << r.error().en("en-US");
  for (const std::string_view sufijo : {"/cosa/dentro.png", "/doc.pdf/pagina.html", "/x.png"})
    EXPECT_TRUE(fallido(*r, sufijo)) << sufijo;
  EXPECT_EQ(r->fallidos.size(), 3u);
  for (const auto& [url, por_que] : r->fallidos) EXPECT_FALSE(por_que.en("en-US").empty()) << url;
  const auto raiz = tmp / "d" / "127.0.0.1";
  for (const auto* f : {"cosa", "doc.pdf", "bien.png", "index.html", "_redirects"})
    EXPECT_TRUE(std::filesystem::is_regular_file(raiz / f)) << f;
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "d" / "pelmo.toml"));
  EXPECT_EQ(r->archivos, 3u);  // cosa, doc.pdf, bien.png
  EXPECT_EQ(r->paginas, 1u);
  std::vector<std::string> quedan;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "d")) quedan.push_back(e.path().filename().string());
  std::sort(quedan.begin(), quedan.end());
  EXPECT_EQ(quedan, (std::vector<std::string>{"127.0.0.1", "media", "pelmo.toml"})) << "no mark of a run midway";
}

// The lint of the copy, handed the references the writing read, finds what it finds reading the
// copy back (here the references to files that could not be written); only a page the forms
// script went into is left for it to read.
TEST(Absorber, TheLintOfTheCopyNeedNotReadItsPages) {
  const std::string hondo = ruta_honda();
  prueba::Servidor s([&](const std::string& o) {
    if (o == "/")
      return prueba::Servidor::respuesta(200,
                                         "<img src=\"/cosa\"><img srcset=\" /cosa/dentro.png 1x, /bien.png 2x\">"
                                         "<svg><image xlink:href=\"/cosa/dentro.png\"/></svg><a href=\"/p/\">p</a>"
                                         "<template><img src=\"/nada.png\"></template><img src=\"" + hondo + "\">"
                                         "<a href=\"#arriba\">a</a><a href=\"https://otro.example/\">o</a>"
                                         "<a href=\"?pagina=2\">2</a><a href=\"/p/\">p</a>",
                                         "text/html");
    if (o == "/p/")
      return prueba::Servidor::respuesta(200, "<div class=\"elementor-form\"><form></form></div><img src=\"" + hondo + "\">",
                                         "text/html");
    return prueba::Servidor::respuesta(200, "bytes", "image/png");
  });
  base::prueba::CarpetaTemporal tmp;
  auto r = absorber(prueba::url(s.base()), tmp / "d", sin_espera());
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->formularios, 1u);
  ASSERT_EQ(r->referencias.size(), 1u);
  EXPECT_EQ(r->referencias.begin()->first, (r->raiz / "index.html").string());
  // Only what the lint looks up is kept, once: no fragment, no address elsewhere, no repeat.
  std::vector<std::string> guardadas = r->referencias.begin()->second;
  for (const std::string& ref : guardadas) EXPECT_TRUE(pelmo_espejo::referencia_local(ref)) << ref;
  EXPECT_EQ(std::count(guardadas.begin(), guardadas.end(), "/p/"), 1);
  std::sort(guardadas.begin(), guardadas.end());
  EXPECT_EQ(std::adjacent_find(guardadas.begin(), guardadas.end()), guardadas.end());
  const auto renglones = [](const std::vector<pelmo_core::Defecto>& defectos) {
    std::vector<std::string> v;
    for (const pelmo_core::Defecto& d : defectos) v.push_back(d.renglon("en-US"));
    return v;
  };
  const std::vector<std::string> leyendo = renglones(pelmo_espejo::lint(r->raiz));
  EXPECT_EQ(leyendo.size(), 3u);
  EXPECT_EQ(renglones(pelmo_espejo::lint(r->raiz, r->referencias)), leyendo);
  // The walk finds the page under the very path it was handed by: what it is handed is used.
  pelmo_espejo::Referencias otras = r->referencias;
  otras.begin()->second = {"/no-hay.png"};
  const std::vector<std::string> con_otras = renglones(pelmo_espejo::lint(r->raiz, otras));
  EXPECT_EQ(std::count_if(con_otras.begin(), con_otras.end(),
                          [](const std::string& l) { return l.find("/no-hay.png") != std::string::npos; }),
            1);
}

// A page's tree lives while the crawl reads it, never longer.
TEST(Absorber, NoPageTreeOutlivesItsReading) {
  prueba::Servidor s([](const std::string& o) {
    return prueba::Servidor::respuesta(200, o == "/" ? "<a href=\"/a\">a</a><a href=\"/b\">b</a>" : "<p>x</p>", "text/html");
  });
  const Opciones o = sin_espera();  // outlives the crawler, as it must
  auto a = Absorber::nuevo(prueba::url(s.base()), o);
  ASSERT_TRUE(a);
  std::vector<std::weak_ptr<foreign_html::Nodo>> arboles;
  a->al_leer_pagina = [&](Bajado&, foreign_html::Nodo& arbol) { arboles.push_back(arbol.shared_from_this()); };
  a->encolar(prueba::url(s.base()), Tipo::Pagina);
  a->correr();
  EXPECT_EQ(arboles.size(), 3u);
  for (const auto& arbol : arboles) EXPECT_TRUE(arbol.expired());
}

// The next request goes out while a page is read, yet the requests are those made one after
// the other: in the same order, and none past where a limit stops the crawl.
TEST(Absorber, RequestsAreThoseOfOneAfterTheOther) {
  const std::string inicio = "<a href=\"/a\">a</a><a href=\"/b\">b</a>";
  prueba::Servidor s([&](const std::string& o) {
    if (o == "/") return prueba::Servidor::respuesta(200, inicio, "text/html");
    if (o == "/a") return prueba::Servidor::respuesta(200, "<a href=\"/c\">c</a><a href=\"/d\">d</a>", "text/html");
    if (o == "/b") return prueba::Servidor::respuesta(200, "<img src=\"/e.png\"><a href=\"/a\">a</a>", "text/html");
    return prueba::Servidor::respuesta(200, o.ends_with(".png") ? "png" : "<p>x</p>", o.ends_with(".png") ? "image/png" : "text/html");
  });
  struct Caso {
    std::uint64_t max_archivos, max_total;
    std::vector<std::string> pedidos;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {100, 1ull << 20, {"/", "/a", "/b", "/c", "/d", "/e.png"}},
           {3, 1ull << 20, {"/", "/a", "/b"}},
           {1, 1ull << 20, {"/"}},
           {100, inicio.size() + 1, {"/", "/a"}},
           {100, inicio.size(), {"/"}},
       }) {
    Opciones o = sin_espera();
    o.max_archivos = c.max_archivos;
    o.max_total = c.max_total;
    auto a = Absorber::nuevo(prueba::url(s.base()), o);
    ASSERT_TRUE(a);
    const std::size_t antes = s.pedidos().size();
    a->encolar(prueba::url(s.base()), Tipo::Pagina);
    a->correr();
    const std::vector<std::string> todos = s.pedidos();
    EXPECT_EQ(std::vector<std::string>(todos.begin() + static_cast<std::ptrdiff_t>(antes), todos.end()), c.pedidos)
        << c.max_archivos << " " << c.max_total;
  }
}

// A folder left by a run that stopped midway (it still holds the mark) is emptied and used; a
// folder of anything else stays refused.
TEST(Absorber, AFolderLeftMidwayIsTakenAgain) {
  prueba::Servidor s([](const std::string& o) {
    if (o == "/") return prueba::Servidor::respuesta(200, "<p>x</p>", "text/html");
    return prueba::Servidor::respuesta(404, "", "text/html");
  });
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("d/.pelmo-absorb-incompleto", "");
  tmp.escribir("d/127.0.0.1/a/b.html", "viejo");
  tmp.escribir("otra/127.0.0.1/a/b.html", "ajeno");
  auto r = absorber(prueba::url(s.base()), tmp / "d", sin_espera());
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_FALSE(std::filesystem::exists(tmp / "d" / "127.0.0.1" / "a"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "d" / ".pelmo-absorb-incompleto"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "d" / "pelmo.toml"));
  auto otra = absorber(prueba::url(s.base()), tmp / "otra", sin_espera());
  ASSERT_FALSE(otra);
  EXPECT_STREQ(otra.error().id(), "pelmo-abs-not-empty");
  EXPECT_EQ(base::prueba::leer_todo(tmp / "otra" / "127.0.0.1" / "a" / "b.html"), "ajeno");
}

// Sitemaps listing far more pages than the file limit: the queue never holds more than the
// limit, and an index of many sitemaps is read no further than the queue has room.
TEST(Absorber, SitemapsFillTheQueueOnlyToTheFileLimit) {
  std::string grande = "<urlset>";
  for (int i = 0; i < 50000; ++i) grande += "<url><loc>/p" + std::to_string(i) + "/</loc></url>";
  grande += "</urlset>";
  prueba::Servidor* yo = nullptr;
  prueba::Servidor s([&](const std::string& o) {
    if (o == "/sitemap_index.xml") {
      std::string indice = "<sitemapindex>";
      for (int i = 0; i < 1000; ++i)
        indice += "<sitemap><loc>" + yo->base() + "s" + std::to_string(i) + ".xml</loc></sitemap>";
      return prueba::Servidor::respuesta(200, indice + "</sitemapindex>", "application/xml");
    }
    if (o.starts_with("/s")) {
      std::string t = grande;
      for (std::size_t i = 0; (i = t.find("<loc>/", i)) != std::string::npos; i += 5) t.replace(i + 5, 1, yo->base());
      return prueba::Servidor::respuesta(200, t, "application/xml");
    }
    return prueba::Servidor::respuesta(404, "", "text/html");
  });
  yo = &s;
  Opciones o = sin_espera();
  o.max_archivos = 10;
  auto a = Absorber::nuevo(prueba::url(s.base()), o);
  ASSERT_TRUE(a);
  a->encolar(prueba::url(s.base()), Tipo::Pagina);
  a->sitemaps();
  EXPECT_EQ(a->cola.size(), 10u);
  EXPECT_LE(a->vistos.size(), 10u);
  EXPECT_TRUE(a->informe.tope);
  EXPECT_EQ(s.pedidos().size(), 2u) << "the index and one sitemap";
}

// A same-site file that redirects to another host is not asked for there unless external
// files are fetched; every hop of a chain on the site leads to its end.
TEST(Absorber, RedirectsFollowedOnlyWhereAllowed) {
  prueba::Servidor fuera([](const std::string&) { return prueba::Servidor::respuesta(200, "png", "image/png"); });
  const std::string otro = "http://localhost:" + fuera.base().substr(fuera.base().rfind(':') + 1);
  prueba::Servidor s([&](const std::string& o) {
    const auto a = [](std::string_view l) {
      return prueba::Servidor::respuesta(301, "", "text/html", "Location: " + std::string(l) + "\r\n");
    };
    if (o == "/") return prueba::Servidor::respuesta(200, "<img src=\"/i.png\"><a href=\"/a/\">a</a>", "text/html");
    if (o == "/i.png") return a(otro + "x.png");
    if (o == "/a/") return a("/b/");
    if (o == "/b/") return a("/c/");
    if (o == "/c/") return prueba::Servidor::respuesta(200, "<p>c</p>", "text/html");
    return prueba::Servidor::respuesta(404, "", "text/html");
  });
  base::prueba::CarpetaTemporal tmp;
  auto r = absorber(prueba::url(s.base()), tmp / "sin", sin_espera());
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_TRUE(fuera.pedidos().empty());
  ASSERT_TRUE(fallido(*r, "/i.png"));
  EXPECT_STREQ(
      std::find_if(r->fallidos.begin(), r->fallidos.end(), [](const auto& f) { return f.first.ends_with("/i.png"); })
          ->second.id(),
      "pelmo-abs-redirects-out");
  EXPECT_EQ(r->redirigidas, (std::vector<std::pair<std::string, std::string>>{{"/a/", "/c/"}, {"/b/", "/c/"}}));

  Opciones con = sin_espera();
  con.recursos_ajenos = true;
  auto c = absorber(prueba::url(s.base()), tmp / "con", con);
  ASSERT_TRUE(c) << c.error().en("en-US");
  EXPECT_EQ(fuera.pedidos(), std::vector<std::string>{"/x.png"})
      << "the start is on loopback, so loopback may be asked";
  EXPECT_FALSE(fallido(*c, "/i.png"));
}

// What was left out says so: page addresses with a query (each counted once), and a sitemap
// that could not be read for another reason than its absence.
TEST(Absorber, TheReportTellsWhatWasLeftOut) {
  prueba::Servidor s([](const std::string& o) {
    if (o == "/")
      return prueba::Servidor::respuesta(
          200, "<a href=\"/?a=1\">1</a><a href=\"/?a=2\">2</a><a href=\"/?a=1\">1</a><a href=\"/wp-admin/?x=1\">w</a>",
          "text/html");
    if (o == "/sitemap_index.xml") return prueba::Servidor::respuesta(500, "", "text/html");
    return prueba::Servidor::respuesta(404, "", "text/html");
  });
  base::prueba::CarpetaTemporal tmp;
  auto r = absorber(prueba::url(s.base()), tmp / "d", sin_espera());
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->con_consulta, 2u);
  ASSERT_EQ(r->sitemaps_fallidos.size(), 1u);
  EXPECT_EQ(r->sitemaps_fallidos[0].first, s.base() + "sitemap_index.xml");
  EXPECT_EQ(r->sitemaps_fallidos[0].second.en("en-US"), "HTTP 500");
}

}  // namespace
}  // namespace pelmo_absorber
