/*
 * Builds small sites in temporary folders and checks the path from folder to published output:
 * walking the disk into routes, turning a route back into a file, resolving links, reading titles,
 * creating a page from an existing one, and collecting the final output. A walk entry pairs a
 * route, which starts with a slash, with the path on disk. Expected lists are compared element by
 * element, so the order of the walk is part of what is checked. Tests share no state, because a
 * fresh folder is made in each one that touches the disk. Within a test, order matters: later
 * checks often rely on files that earlier calls wrote or removed.
 */
#include "pelmo_espejo/espejo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/prueba.hpp"

namespace pelmo_espejo {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;

// Drops the disk path and keeps the order, so a comparison fails on a wrong order as well as on a
// missing route.
std::vector<std::string> rutas(const std::vector<Entrada>& v) {
  std::vector<std::string> r;
  for (const auto& e : v) r.push_back(e.first);
  return r;
}

// Comparison is by byte, so Z (0x5A) comes before a (0x61), and b.html comes before blog because
// the dot (0x2E) is below l. A folder's files take the folder's place in the order.
TEST(Caminar, ByteOrderDepthFirstAndExclusions) {
  CarpetaTemporal t;
  // Names starting with a dot or an underscore, and pelmo.toml, are left out at the root and
  // inside blog too, so the exclusion applies by segment and not just at the top.
  for (const char* f : {"b.html", "a/x.html", "c.css", "Z.html", "about/i.html", "index.html", "y.htm", "z.HTML",
                        ".git/config", ".pelmo/v", "_drafts/d.html", "_redirects", "pelmo.toml", "blog/_parts/x.html",
                        "blog/.h", "blog/pelmo.toml", "blog/p.html", "\xff.html"})
    t.escribir(f, "x");
  // The target does not exist, so the link yields no entry and no error.
  fs::create_symlink("nada", t / "roto.html");
  fs::create_directory_symlink("..", t / "blog" / "vuelta");  // a loop: ends at once
  fs::create_directory_symlink("about", t / "enlace");         // a link to a sibling is walked
  ::mkfifo((t / "fifo.html").c_str(), 0600);
  std::vector<Entrada> v;
  caminar(t.ruta(), "", v);
  // The file name with the byte 0xFF is not valid UTF-8: its route carries U+FFFD (EF BF BD)
  // instead, and sorts last because EF is the highest first byte here.
  EXPECT_EQ(rutas(v), (std::vector<std::string>{"/Z.html", "/a/x.html", "/about/i.html", "/b.html", "/blog/p.html",
                                                "/c.css", "/enlace/i.html", "/index.html", "/y.htm", "/z.HTML",
                                                "/\xEF\xBF\xBD.html"}));
  // The second half of an entry is the real place on disk, built from the folder that was passed
  // in.
  EXPECT_EQ(v[0].second, t / "Z.html");
  // Pages are the .html and .htm entries in the same order. The extension is matched by case, so
  // z.HTML is walked but is not a page, and c.css drops out.
  EXPECT_EQ(rutas(paginas(t.ruta())),
            (std::vector<std::string>{"/Z.html", "/a/x.html", "/about/i.html", "/b.html", "/blog/p.html",
                                      "/enlace/i.html", "/index.html", "/y.htm", "/\xEF\xBF\xBD.html"}));
}

// A proposal can carry links: only those whose target stays inside the walked folder count,
// for the walk and for the file that serves a route.
TEST(Caminar, LinksLeavingTheRootAreNotFollowed) {
  CarpetaTemporal t;
  // This folder is a sibling of the walked one: inside the temporary folder, yet outside the root
  // given to the calls below.
  t.escribir("fuera/shadow", "secreto");
  t.escribir("sitio/index.html", "i");
  t.escribir("sitio/a/b.html", "b");
  fs::create_directory_symlink(t / "fuera", t / "sitio/etc");
  fs::create_symlink(t / "fuera/shadow", t / "sitio/shadow.html");
  // A relative link is judged by where it lands: this one climbs out of sitio, while the next also
  // uses two dots but stays inside.
  fs::create_symlink("../fuera/shadow", t / "sitio/a/relativo.html");
  fs::create_symlink("../a/b.html", t / "sitio/a/propio.html");
  // Since c points to a, the same two pages appear under both prefixes. The refused relativo.html
  // appears under neither.
  fs::create_directory_symlink("a", t / "sitio/c");
  std::vector<Entrada> v;
  caminar(t / "sitio", "", v);
  EXPECT_EQ(rutas(v), (std::vector<std::string>{"/a/b.html", "/a/propio.html", "/c/b.html", "/c/propio.html",
                                                "/index.html"}));
  // The first route has no link in its last segment; it passes through the linked folder etc, so
  // the whole path has to be resolved before the decision.
  for (std::string_view r : {"/etc/shadow", "/shadow.html", "/a/relativo.html"}) EXPECT_FALSE(archivo_de(t / "sitio", r)) << r;
  EXPECT_TRUE(archivo_de(t / "sitio", "/a/propio.html"));
  EXPECT_TRUE(archivo_de(t / "sitio", "/c/b.html"));
}

// The second argument is a media folder whose files are listed under /media, wherever it stands.
TEST(Archivos, MediaInsideOrOutsideTheRoot) {
  CarpetaTemporal t;
  t.escribir("sitio/pub/index.html", "i");
  t.escribir("sitio/pub/media/a.png", "1");
  t.escribir("sitio/media/b.png", "2");
  // With media outside the root, its files are merged with the root's own media folder: a.png
  // comes from one and b.png from the other, in one sorted list.
  EXPECT_EQ(rutas(archivos(t / "sitio/pub", t / "sitio/media")),
            (std::vector<std::string>{"/index.html", "/media/a.png", "/media/b.png"}));
  // Here the media folder is already part of the walk, so b.png must be listed once and not twice.
  EXPECT_EQ(rutas(archivos(t / "sitio", t / "sitio/media")),
            (std::vector<std::string>{"/media/b.png", "/pub/index.html", "/pub/media/a.png"}));
  // A media folder that does not exist adds nothing and is no failure.
  EXPECT_EQ(rutas(archivos(t / "sitio/pub", t / "sitio/nada")), (std::vector<std::string>{"/index.html", "/media/a.png"}));
}

// Empty and single-dot segments are dropped, and a folder stands for its index.html with or
// without the final slash. A double dot is refused outright, even in /blog/../a.html, which would
// land on an existing file. The excluded names exist on disk here, so their empty results come
// from the refusal and not from a missing file.
TEST(ArchivoDe, RoutesToFilesAndRefusals) {
  CarpetaTemporal t;
  for (const char* f : {"index.html", "a.html", "blog/index.html", ".git/config", "_redirects", "pelmo.toml", "_/x"})
    t.escribir(f, "x");
  // A folder without index.html has nothing to serve, so its route gives no value.
  fs::create_directory(t / "vacia");
  struct Caso {
    std::string_view ruta;
    std::optional<fs::path> archivo;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"/", t / "index.html"},
           {"", t / "index.html"},
           {"/index.html", t / "index.html"},
           {"/blog", t / "blog/index.html"},
           {"/blog/", t / "blog/index.html"},
           {"/./a.html", t / "a.html"},
           {"//a.html", t / "a.html"},
           {"/../etc/passwd", std::nullopt},
           {"/blog/../a.html", std::nullopt},
           {"/.git/config", std::nullopt},
           {"/_redirects", std::nullopt},
           {"/_/x", std::nullopt},
           {"/pelmo.toml", std::nullopt},
           {"/vacia/", std::nullopt},
           {"/falta.html", std::nullopt},
       }) {
    EXPECT_EQ(archivo_de(t.ruta(), c.ruta), c.archivo) << c.ruta;
  }
}

// Just the last segment index.html is shortened, and it must match whole: /myindex.html stays as
// it is.
TEST(Rutas, PrettyAndResolved) {
  for (auto [ruta, bonita] : {std::pair{"/index.html", "/"}, {"/blog/index.html", "/blog/"},
                              {"/blog/post.html", "/blog/post.html"}, {"/myindex.html", "/myindex.html"}})
    EXPECT_EQ(ruta_bonita(ruta), bonita);
  // An empty ruta means that the link climbs above the root.
  struct Caso {
    std::string_view pagina, camino;
    std::optional<std::string> ruta;
  };
  // A relative link starts from the page's folder, not from the page: img/a.png on /blog/post.html
  // gives /blog/img/a.png. One double dot reaches the root and a second one leaves it, which gives
  // no value. Doubled and trailing slashes disappear. No folder takes part, so the targets need
  // not exist.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/blog/post.html", "img/a.png", "/blog/img/a.png"},
           {"/blog/post.html", "./x.html", "/blog/x.html"},
           {"/blog/post.html", "../index.html", "/index.html"},
           {"/blog/post.html", "../../index.html", std::nullopt},
           {"/blog/post.html", "a//b", "/blog/a/b"},
           {"/blog/post.html", "img/", "/blog/img"},
           {"/blog/post.html", "/css/site.css", "/css/site.css"},
           {"/index.html", "x.html", "/x.html"},
       }) {
    EXPECT_EQ(resolver(c.pagina, c.camino), c.ruta) << c.pagina << " " << c.camino;
  }
}

// No title is the answer for an uppercase tag, a blank text, a missing end tag, invalid UTF-8 and
// a missing file alike. In the second case the text &amp;lt; comes out as a plain less-than sign:
// the ampersand is decoded first and the entity that this forms is decoded too.
TEST(TituloDe, TrimmedAndAFewEntities) {
  CarpetaTemporal t;
  struct Caso {
    std::string_view pagina;
    std::optional<std::string> titulo;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<title> Tom &amp; Jerry &#8211; Home\n</title>", "Tom & Jerry \u2013 Home"},
           {"<title lang=en>&amp;lt;b&amp;gt; &#039;q&quot; &#8217;</title>", "<b> 'q\" \u2019"},
           {"<TITLE>Caps</TITLE>", std::nullopt},
           {"<title>  </title>", std::nullopt},
           {"<title>sin fin", std::nullopt},
           {"<title>\xff</title>", std::nullopt},
       }) {
    // The same p.html is overwritten for each case, and escribir returns its path.
    EXPECT_EQ(titulo_de(t.escribir("p.html", c.pagina)), c.titulo) << c.pagina;
  }
  EXPECT_EQ(titulo_de(t / "falta.html"), std::nullopt);
}

// The steps share one folder and depend on their order: refusals first, then a page that is
// created, then a second attempt at the same address.
TEST(NuevaPagina, AddressesAndCopies) {
  CarpetaTemporal t;
  t.escribir("blog/post.html", "<title>Post</title><img src=img/a.png><a href=\"../index.html\">i</a>");
  t.escribir("acerca.html", "x");
  t.escribir("hay/index.html", "x");
  t.escribir("base.html", "<base href=\"/x/\"><img src=img/a.png>");
  // One segment of 61 letters, which is refused as too long.
  const std::string larga(61, 'x');
  // Refused for an uppercase letter, no text, an empty segment, a leading underscore, a dot, seven
  // levels, a space and the length.
  for (std::string_view mala : {std::string_view(" /Retiros/ "), {""}, {"a//b"}, {"_x"}, {"a.b"}, {"a/b/c/d/e/f/g"},
                                {"a b"}, std::string_view(larga)}) {
    auto r = nueva_pagina(t.ruta(), "/blog/post.html", mala, std::nullopt);
    ASSERT_FALSE(r) << mala;
    EXPECT_STREQ(r.error().id(), "pelmo-esp-bad-address") << mala;
  }
  // An address is taken by acerca.html as well as by hay/index.html, since both would answer to
  // the same name. The third has a dot, so it fails as a bad address before its existence matters.
  for (std::string_view ocupada : {"acerca", "hay", "blog/post.html"}) {
    auto r = nueva_pagina(t.ruta(), "/blog/post.html", ocupada, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().id(), ocupada == "blog/post.html" ? "pelmo-esp-bad-address" : "pelmo-esp-page-exists");
  }
  // The address x is valid and free, so the error can come just from the page to copy.
  auto sin = nueva_pagina(t.ruta(), "/falta.html", "x", std::nullopt);
  ASSERT_FALSE(sin);
  EXPECT_STREQ(sin.error().id(), "pelmo-esp-no-origin");

  // Outer spaces and slashes of the address are trimmed, and so is the title.
  auto r = nueva_pagina(t.ruta(), "/blog/post.html", "  /retiros/nuevo-retiro/ ", " Nuevo ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "/retiros/nuevo-retiro/");
  // The copy lives in another folder, so relative links are made absolute from the source page:
  // img/a.png becomes /blog/img/a.png and ../index.html becomes /index.html. The quotes and the
  // html, head and body tags come from parsing and writing the page again.
  EXPECT_EQ(base::prueba::leer_todo(t / "retiros/nuevo-retiro/index.html"),
            "<html><head><title>Nuevo</title></head><body><img src=\"/blog/img/a.png\"><a href=\"/index.html\">i</a>"
            "</body></html>");
  auto otra = nueva_pagina(t.ruta(), "/blog/post.html", "retiros/nuevo-retiro", std::nullopt);
  ASSERT_FALSE(otra);
  EXPECT_STREQ(otra.error().id(), "pelmo-esp-page-exists");

  // With a base element the links resolve against it and not against the page's folder, so they
  // must stay as written. Without a new title, none is added.
  ASSERT_TRUE(nueva_pagina(t.ruta(), "/base.html", "b", std::nullopt));
  EXPECT_EQ(base::prueba::leer_todo(t / "b/index.html"),
            "<html><head><base href=\"/x/\"></head><body><img src=\"img/a.png\"></body></html>");
}

// A write that fails leaves no half page to block the address.
TEST(NuevaPagina, AFailedWriteLeavesNothing) {
  CarpetaTemporal t;
  // The page passes 4096 bytes, far over the limit of 100, so the write breaks off partway.
  t.escribir("index.html", "<p>" + std::string(4096, 'x') + "</p>");
  // Files may grow to 100 bytes only while the page is written.
  auto r = base::prueba::con_archivos_de_hasta(100, [&] { return nueva_pagina(t.ruta(), "/", "grande", std::nullopt); });
  ASSERT_FALSE(r);
  EXPECT_STREQ(r.error().id(), "pelmo-def-raw");
  EXPECT_EQ(*r.error().arg("text"), "File too large");
  EXPECT_FALSE(fs::exists(t / "grande" / "index.html"));
  // The same address works once the limit is gone; a leftover index.html would make this fail as
  // an existing page.
  EXPECT_TRUE(nueva_pagina(t.ruta(), "/", "grande", std::nullopt));
}

TEST(Salida, FilesByReferenceThenFormsAndRedirects) {
  CarpetaTemporal t;
  t.escribir("index.html", "<p>i</p>");
  t.escribir("pelmo-forms.js", "//");
  t.escribir("_redirects", "/a /b\n");
  t.escribir("media/a.png", "png");
  // Five entries: the three walked files in order, then the generated forms list, then _redirects,
  // which the walk skips and which is added by itself at the end.
  auto s = salida(t.ruta(), t / "media", "en");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->paginas.size(), 5u);
  EXPECT_EQ(s->paginas[0].ruta, "/index.html");
  // Walked files are carried as a reference to the disk, with the size known (8 bytes for this
  // page), while the last two entries carry their content in bytes.
  ASSERT_TRUE(s->paginas[0].archivo);
  EXPECT_EQ(s->paginas[0].archivo->origen, t / "index.html");
  EXPECT_EQ(s->paginas[0].tamano(), 8u);
  EXPECT_EQ(s->paginas[1].ruta, "/media/a.png");
  EXPECT_EQ(s->paginas[3].ruta, "/pelmo-forms.json");
  EXPECT_NE(s->paginas[3].bytes.find("\"version\":1"), std::string::npos);
  EXPECT_EQ(s->paginas[4].ruta, "/_redirects");
  EXPECT_EQ(s->paginas[4].bytes, "/a /b\n");
  EXPECT_TRUE(s->defectos.empty() && s->miembros.empty());

  // A forms list that the site already has is used by reference instead of a generated one. With
  // _redirects gone, four entries remain, and media/a.png now comes from the root's own walk.
  t.escribir("pelmo-forms.json", "{}");
  fs::remove(t / "_redirects");
  s = salida(t.ruta(), std::nullopt, "en");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->paginas.size(), 4u);
  EXPECT_EQ(s->paginas.back().ruta, "/pelmo-forms.json");
  EXPECT_TRUE(s->paginas.back().archivo);

  // Root ignores permission bits, so the read would succeed and the check would mean nothing.
  if (::geteuid() != 0) {
    fs::permissions(t / "index.html", fs::perms::none);
    // One unreadable page fails the whole output instead of being left out, and the error names
    // its full path.
    auto mala = salida(t.ruta(), std::nullopt, "en");
    ASSERT_FALSE(mala);
    EXPECT_EQ(mala.error(), (t / "index.html").string() + ": Permission denied");
  }
}

}  // namespace
}  // namespace pelmo_espejo
