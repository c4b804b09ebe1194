// The content run against REST answers written to hurt: wrong shapes, wrong types, ids past 64
// bits, texts that would break out of a TOML string, a server that ignores "page=". Each gives a
// clear message or a skipped field; every file written reads back.
#include "pelmo_absorber/contenido/contenido.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/prueba.hpp"
#include "keldo_core/redirecciones.hpp"
#include "pelmo_absorber/contenido/api.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/validar.hpp"
#include "servidor_prueba.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber::contenido {
namespace {

using nlohmann::json;
using prueba::Servidor;
using prueba::url;

// TheShellAndTheHomePage relies on these pieces: lang gives the "es" it expects, and the text from
// the end of main onwards becomes the footer template.
const std::string kPortada =
    "<html lang=\"es\"><head><title>Inicio</title></head><body><header>H</header><main>M</main>"
    "<footer>F</footer></body></html>";

// A site whose answers are `respuestas` (by target, the query included) over a sane default.
struct Sitio {
  // Declared before the server, so it is built first and destroyed last. The server's lambda reads
  // it through `this` at each request, which lets a test fill it after construction, as long as
  // that happens before correr().
  std::map<std::string, std::string> respuestas;
  Servidor servidor{[this](const std::string& o) { return responder(o); }};

  // An exact match in respuestas wins over the defaults. Without one, the first page of a
  // collection is an empty list and later pages are 404, so a test that overrides one collection
  // still gets a complete run from the rest.
  std::string responder(const std::string& o) {
    if (auto r = respuestas.find(o); r != respuestas.end()) return r->second;
    if (o == "/wp-json/?_fields=name,description") return Servidor::respuesta(200, R"({"name":"S"})");
    if (o.starts_with("/wp-json/wp/v2/") && o.ends_with("&page=1")) return Servidor::respuesta(200, "[]");
    if (o == "/") return Servidor::respuesta(200, kPortada, "text/html");
    return Servidor::respuesta(404, "{}");
  }
  std::string base() const { return servidor.base(); }
  // The key has to equal the request target to the letter, query order included. A key that
  // differs is never matched, and the default empty list would be served in its place.
  static std::string pagina_1(std::string_view coleccion) {
    return "/wp-json/wp/v2/" + std::string(coleccion) + "?per_page=100&page=1";
  }
};

struct Contenido : ::testing::Test {
  Opciones opciones = [] {
    Opciones o;
    o.espera = std::chrono::milliseconds(0);
    return o;
  }();
  base::prueba::CarpetaTemporal tmp;

  // Each run writes below the temporary folder. A test that runs more than once passes its own
  // folder name so that the copies don't mix; leer() looks only in the default "d".
  base::Resultado<InformeContenido, Mensaje> correr(const Sitio& s, std::string_view carpeta = "d") {
    return absorber_como_contenido(url(s.base()), tmp / carpeta, opciones);
  }
  std::string leer(std::string_view relativa) { return base::prueba::leer_todo(tmp / "d" / relativa); }
};

// Categories, posts and pages are required: a wrong answer there ends the run with an error. Tags
// and users are optional, so even an object in place of a list, or a byte that is not UTF-8,
// leaves the run successful.
TEST_F(Contenido, HostileCollectionsGiveAClearMessage) {
  struct Caso {
    std::string coleccion, cuerpo;
    int estado;
    std::string error;  // or empty: the run goes on
  };
  for (const Caso& c : std::initializer_list<Caso>{{"categories", "{}", 200, "pelmo-abs-not-a-list"},
                                                   {"posts", "no es json", 200, "pelmo-abs-not-json"},
                                                   {"pages", "[", 200, "pelmo-abs-not-json"},
                                                   {"posts", "[]", 500, "pelmo-def-raw"},
                                                   {"tags", "{}", 200, ""},
                                                   {"users", "\xff", 200, ""}}) {
    Sitio s;
    s.respuestas[Sitio::pagina_1(c.coleccion)] = Servidor::respuesta(c.estado, c.cuerpo);
    // The status is part of the folder name because posts comes up twice: the runs go to
    // "posts200" and "posts500".
    auto r = correr(s, c.coleccion + std::to_string(c.estado));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.coleccion;
    } else {
      ASSERT_FALSE(r) << c.coleccion;
      EXPECT_EQ(r.error().id(), c.error) << c.coleccion << ": " << r.error().en("en-US");
    }
  }
  Sitio html;
  html.respuestas["/wp-json/?_fields=name,description"] = Servidor::respuesta(200, "<html>", "text/html");
  auto r = correr(html, "html");
  ASSERT_FALSE(r);
  EXPECT_STREQ(r.error().id(), "pelmo-abs-no-rest-api");
  EXPECT_FALSE(std::filesystem::exists(tmp / "html")) << "nothing is written before the interface answers";
  Sitio vacio;
  // An empty object is still an answer from the interface, unlike the HTML above, so the run goes
  // on with a fallback name.
  vacio.respuestas["/wp-json/?_fields=name,description"] = Servidor::respuesta(200, "{}");
  auto v = correr(vacio, "d");
  ASSERT_TRUE(v) << v.error().en("en-US");
  EXPECT_EQ(v->nombre, "127.0.0.1");  // no name: the host
}

TEST_F(Contenido, WrongTypesAreSkippedFields) {
  Sitio s;
  const std::string b = s.base();
  // Nine items, of which four become entries. The first four are not objects and the fifth has a
  // number as its link; those with links a/ to d/ survive, each losing only the fields whose type
  // or value is unusable.
  const json posts = json::array({
      1, "x", nullptr, json::array(),
      {{"id", "7"}, {"link", 5}},
      {{"id", json::parse("99999999999999999999")},
       {"link", b + "a/"},
       {"slug", 5},
       {"status", json::array({"publish"})},
       {"title", 7},
       {"content", {{"rendered", 3}}},
       {"excerpt", {{"rendered", json::array()}}},
       {"categories", "x"},
       {"tags", json::array({1.5, -1, json::parse("18446744073709551616")})},
       {"featured_media", "9"},
       {"author", json::object()},
       {"date_gmt", 12}},
      {{"id", 8},
       {"link", b + "b/"},
       {"slug", "b"},
       {"title", {{"rendered", "Dos\nlíneas \"y\" \\ [shop]\n+++"}}},
       {"date_gmt", "2024-01-01T00:00:00\n[shop]\ncurrency = \"X\""},
       {"content", {{"rendered", "<p>b</p>"}}},
       {"featured_media", 9}},
      {{"id", 9}, {"link", b + "c/"}, {"slug", "c"}, {"title", "C"}, {"date_gmt", "2024-01-02T03:04:05"}, {"featured_media", 9}},
      {{"id", 10}, {"link", b + "d/"}, {"slug", "d"}, {"title", {{"rendered", " "}}}, {"date_gmt", "2024-01-03T00:00:00"}},
  });
  s.respuestas[Sitio::pagina_1("posts")] = Servidor::respuesta(200, posts.dump());
  s.respuestas["/wp-json/wp/v2/media/9"] = Servidor::respuesta(200, R"({"source_url":"no es una dirección"})");
  auto r = correr(s);
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->entradas, 4u);
  // A post without a title takes its day, else its key.
  EXPECT_EQ(leer("content/post/a.md"),
            "+++\nslug = \"a\"\nstate = \"published\"\nform = \"html\"\ntitle = \"a\"\n+++\n");
  // The title of d is a single space, which counts as none, so the day of its date_gmt stands in.
  // Post a has no usable date either and falls back to its key, "a".
  EXPECT_NE(leer("content/post/d.md").find("\ntitle = \"2024-01-03\"\n"), std::string::npos);
  // The date is written only in its one safe form: anything else could add keys.
  EXPECT_EQ(leer("content/post/b.md"),
            "+++\nslug = \"b\"\nstate = \"published\"\nform = \"html\"\ntitle = \"Dos\\nlíneas \\\"y\\\" \\\\ [shop]\\n+++\"\n"
            "+++\n<p>b</p>");
  EXPECT_NE(leer("content/post/c.md").find("\ndate = 2024-01-02T03:04:05Z\n"), std::string::npos);
  const auto pedidos = s.servidor.pedidos();
  // Posts b and c both name media 9. The lookup is made once and its outcome reused, even though
  // the address it returns is unusable.
  EXPECT_EQ(std::count(pedidos.begin(), pedidos.end(), "/wp-json/wp/v2/media/9"), 1);

  // Every file reads back; the post without a usable date fails validation by name.
  auto leido = pelmo_core::carpeta::leer(tmp / "d");
  ASSERT_TRUE(leido);
  for (const auto& d : leido->defectos) EXPECT_NE(d.gravedad, pelmo_core::Gravedad::Error) << d.ruta << " " << d.texto_es;
  // The loop below would also pass if validation reported no error at all; this flag makes sure
  // the missing date of b is really noticed.
  bool sin_fecha = false;
  for (const auto& d : pelmo_core::validar::validar(leido->proyecto))
    if (d.gravedad == pelmo_core::Gravedad::Error) {
      EXPECT_TRUE(d.ruta.ends_with("post/a.md") || d.ruta.ends_with("post/b.md")) << d.ruta << " " << d.texto_es;
      sin_fecha = sin_fecha || d.ruta.ends_with("post/b.md");
    }
  EXPECT_TRUE(sin_fecha);
}

TEST_F(Contenido, AServerIgnoringPagesIsReadOnce) {
  Sitio s;
  // One hundred items fill a page at per_page=100, so its length doesn't mark it as the last. Only
  // the repeated content of page 2 can end the reading, which is why page 3 must never be
  // requested.
  json cien = json::array();
  for (int i = 1; i <= 100; ++i)
    cien.push_back({{"id", i}, {"slug", "p"}, {"link", s.base() + "p" + std::to_string(i) + "/"},
                    {"date_gmt", "2024-01-01T00:00:00"}});
  const std::string todo = Servidor::respuesta(200, cien.dump());
  for (int n = 1; n <= 3; ++n) s.respuestas["/wp-json/wp/v2/posts?per_page=100&page=" + std::to_string(n)] = todo;
  auto r = correr(s);
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->entradas, 100u);
  // All hundred posts share the slug "p" but have different links. Each still needs its own file,
  // so the repeats take a number, up to p-100 for the last.
  EXPECT_TRUE(std::filesystem::exists(tmp / "d" / "content/post/p-2.md"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "d" / "content/post/p-100.md"));
  const auto pedidos = s.servidor.pedidos();
  EXPECT_EQ(std::count(pedidos.begin(), pedidos.end(), "/wp-json/wp/v2/posts?per_page=100&page=3"), 0);
}

TEST_F(Contenido, TheShellAndTheHomePage) {
  Sitio s;
  auto r = correr(s);
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_TRUE(r->cascara);
  EXPECT_EQ(r->fijas, 1u);
  EXPECT_EQ(r->idioma, "es");
  EXPECT_TRUE(leer("content/static/inicio.md").starts_with("+++\nslug = \"index.html\"\n")) << leer("content/static/inicio.md");
  EXPECT_TRUE(leer("templates/pelmo-pie.html").starts_with("</main><footer>F</footer>"));
  EXPECT_EQ(leer("templates/static.html"), "{{{entry.body}}}");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "d" / "media"));
  EXPECT_EQ(r->informe.raiz, tmp / "d");

  // Braces in the site's own footer would act as a template tag once copied into a template. The
  // run succeeds without a shell and leaves the header template unwritten.
  Sitio llaves;
  llaves.respuestas["/"] =
      Servidor::respuesta(200, "<html><body><header>H</header><footer>{{site.name}}</footer></body></html>", "text/html");
  auto sin = correr(llaves, "sin");
  ASSERT_TRUE(sin);
  EXPECT_FALSE(sin->cascara);
  EXPECT_FALSE(std::filesystem::exists(tmp / "sin" / "templates/pelmo-cabecera.html"));
}

// Slugs the site sends reach "_redirects" only as lines that read back as the one rule they
// are; one too long for a file name costs its own entry, and the copy still ends whole.
TEST_F(Contenido, HostileSlugs) {
  Sitio s;
  const std::string b = s.base();
  // Common file systems allow 255 bytes for a name, so a key of 300 can't be created. That post
  // alone lands in fallidos, leaving four of the five as entries.
  const std::string largo(300, 'x');
  json posts = json::array();
  const auto post = [&](int id, std::string slug, std::string enlace) {
    posts.push_back({{"id", id},
                     {"slug", std::move(slug)},
                     {"link", b + enlace},
                     {"date", "2024-01-01T00:00:00"},
                     {"content", {{"rendered", "<p>x</p>"}}}});
  };
  post(1, "zz\n/login/ https://evil.example/phish 302 #", "zz/");
  // The explicit length keeps the zero byte inside the string; built from the literal alone, it
  // would end after "a".
  post(2, std::string("a\0b", 3), "ab/");
  post(3, "a b", "a-b/");
  post(4, "bien", "bien/");
  post(5, largo, largo + "/");
  s.respuestas[Sitio::pagina_1("posts")] = Servidor::respuesta(200, posts.dump());
  auto r = correr(s);
  ASSERT_TRUE(r) << r.error().en("en-US");
  EXPECT_EQ(r->entradas, 4u);
  ASSERT_EQ(r->informe.fallidos.size(), 1u);
  EXPECT_EQ(r->informe.fallidos[0].first, "/" + largo + "/");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "d" / "pelmo.toml"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "d" / ".pelmo-absorb-incompleto"));

  const std::string texto = leer("_redirects");
  const auto tabla = keldo_core::redirecciones::leer(texto);
  // The old address is made of the year and month of the post's date plus its slug: 2024-01-01 and
  // "bien" give /2024/01/bien/.
  EXPECT_TRUE(tabla.contains("/2024/01/bien/")) << texto;
  // The rule hidden in the first slug has an outside target and code 302, so either check would
  // catch it under whatever source path it was read.
  for (const auto& [de, a] : tabla) {
    EXPECT_TRUE(a.a.starts_with("/")) << de << " " << a.a;
    EXPECT_EQ(a.codigo, 301) << de;
  }
  EXPECT_FALSE(tabla.contains("/login/")) << texto;
  // Counting raw line breaks also catches a stray line that the reader skips: it would raise
  // lineas without adding a rule to tabla.
  std::size_t lineas = 0;
  for (const char c : texto) lineas += c == '\n';
  EXPECT_EQ(lineas, 2 + tabla.size()) << "every line past the two comments is one rule\n" << texto;
  EXPECT_EQ(texto.find('\0'), std::string::npos);
}

// A collection that never ends, or that comes round again, is read no further than the
// crawler's limits or the first page seen twice.
TEST_F(Contenido, EndlessCollectionsAreBounded) {
  struct Caso {
    std::uint64_t max_archivos;
    int ciclo;  // pages before the answers repeat; 0: never
    std::size_t items;
    bool tope;
  };
  // With a limit of 3 and no cycle, three pages of 100 give 300 items and set tope. With a cycle
  // of 2, page 3 repeats page 1, so 200 items remain and tope stays false. Both cases need at most
  // three requests.
  for (const Caso& c : std::initializer_list<Caso>{{3, 0, 300, true}, {1000, 2, 200, false}}) {
    Servidor s([&](const std::string& o) {
      // Takes the page number from behind the last "=", so page= has to be the final parameter.
      // With a cycle of 2, pages 1, 2, 3 become 0, 1, 0; the ids start at that number times 100,
      // so only repeated pages share them.
      int n = std::stoi(o.substr(o.rfind('=') + 1));
      if (c.ciclo) n = (n - 1) % c.ciclo;
      json cien = json::array();
      for (int i = 0; i < 100; ++i) cien.push_back({{"id", n * 100 + i}});
      return Servidor::respuesta(200, cien.dump());
    });
    Opciones o = opciones;
    o.max_archivos = c.max_archivos;
    auto a = Absorber::nuevo(url(s.base()), o);
    ASSERT_TRUE(a);
    Api api(url(s.base()), *a);
    auto items = api.coleccion_con("posts", "");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), c.items) << c.max_archivos;
    // Reaching the limit is not an error: the items read so far are returned, and only the
    // Absorber's report tells that the list was cut.
    EXPECT_EQ(a->informe.tope, c.tope) << c.max_archivos;
    EXPECT_LE(s.pedidos().size(), 3u) << c.max_archivos;
  }
}

}  // namespace
}  // namespace pelmo_absorber::contenido
