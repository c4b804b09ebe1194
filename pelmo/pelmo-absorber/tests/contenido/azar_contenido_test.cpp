// Random input into the content mode's readers: entry texts, bodies pointed at their media, the
// shell cut from a home page, shop prices and pages, and the REST items of a whole run. The
// invariants: nothing crashes or hangs, every key is a safe file name, every header reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "azar_prueba.hpp"
#include "pelmo_absorber/contenido/cascara.hpp"
#include "pelmo_absorber/contenido/con_media.hpp"
#include "pelmo_absorber/contenido/contenido.hpp"
#include "pelmo_absorber/contenido/textos.hpp"
#include "pelmo_absorber/contenido/viejas.hpp"
#include "pelmo_absorber/contenido/woo.hpp"
#include "base/prueba.hpp"
#include "base/utf8.hpp"
#include "pelmo_core/carpeta.hpp"
#include "servidor_prueba.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber::contenido {
namespace {

using prueba::al_azar;

// What gumbo survives; the document tree aborts on some hostile input outside these pieces.
const std::vector<std::string_view> kHtml = {
    "<header>", "</header>", "<footer>", "</footer>", "<main>", "<body class=", "<head>", "<style>", "</style>",
    "body{", "color:", "}", ";", "<li>", "<a href=\"", "\">", "</a>", "<script type=module src=x>", "</script>",
    "<img src=\"/x.jpg", " 1x, ", "\"", "'", ",", " ", "{{", "}}", "&hellip;", "[&hellip;]", "&#8230;", "&amp;",
    "<", ">", "ñ", "Ç", "\u3000", "\xff", "/", "..", "%2e", "<link rel=canonical>", "<title>", "</title>"};

// One random text goes through all the readers in each round. The asserts print that text, so a
// failing case can be copied into a test of its own.
TEST(AzarContenido, Texts) {
  std::mt19937 azar(70);
  const auto base = prueba::url("https://wp.example/blog/");
  Opciones o;
  auto a = Absorber::nuevo(base, o);
  ASSERT_TRUE(a);
  a->prefijo_archivos = "/media";
  // The stored address is the one that the piece with "/x.jpg" resolves to, since its leading
  // slash drops the base's /blog/. Some random bodies can therefore hit a file that is present.
  a->guardar("https://wp.example/x.jpg", {prueba::url("https://wp.example/x.jpg"), "image/jpeg", Cuerpo("x")});
  std::set<std::string> faltantes;
  const cascara::Rutas rutas = {"/x/"};
  for (int i = 0; i < 3000; ++i) {
    const std::string t = al_azar(azar, kHtml, 40);
    const std::string p = plano(t);
    // Holds for loose "<" pieces too, not only for complete tags.
    ASSERT_EQ(p.find('<'), std::string::npos) << t;
    const std::string s = slug_pelmo(t);
    // An empty slug passes: a text without usable characters may give one. Hyphens may stand only
    // singly and between other characters.
    ASSERT_FALSE(s.starts_with('-') || s.ends_with('-') || s.find("--") != std::string::npos) << t;
    const std::string c = clave_de(t);
    // Unlike the slug, a key must never be empty, because it names a file. With the character set
    // below, it can hold neither a dot nor a slash.
    ASSERT_FALSE(c.empty() || c.starts_with('-') || c.ends_with('-')) << t;
    ASSERT_EQ(c.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos) << t;
    (void)con_media(t, base, *a, faltantes);
    if (auto cas = cascara::de(t, rutas, base)) {
      // The input may contain \xff, so this shows that broken bytes do not reach the frame.
      ASSERT_TRUE(base::utf8_valido(cas->cabecera) && base::utf8_valido(cas->pie)) << t;
      // Only pie is checked, because cabecera carries placeholders of its own, such as the entry's
      // title.
      ASSERT_EQ(cas->pie.find("{{"), std::string::npos) << t;
    }
    (void)cascara::limpiar_menu(t, rutas, base);
    (void)cascara::variables(t);
    (void)woo::pagina_woo(t, t);
    (void)woo::menor(nlohmann::json{{"prices", {{"price", t}}}});
  }
}

// A small set of keys makes it likely that a random object has a field the readers look for, with
// a value of the wrong type.
const std::vector<std::string_view> kClaves = {"id",     "link",   "slug",       "title",          "content",
                                               "status", "date_gmt", "categories", "tags",           "featured_media",
                                               "author", "name",   "excerpt",    "rendered",       "source_url"};

// A random JSON value whose keys and texts are the ones the readers look at.
nlohmann::json valor_al_azar(std::mt19937& azar, int hondo, const std::string& base) {
  // Arrays and objects are drawn only up to depth 2. From depth 3 on the choice ends at case 6, so
  // the recursion stops.
  std::uniform_int_distribution<int> tipo(0, hondo > 2 ? 6 : 8);
  switch (tipo(azar)) {
    case 0: return nullptr;
    case 1: return std::uniform_int_distribution<int>(0, 1)(azar) == 1;
    // The full ranges of both integer types are used, so numbers include negatives and values
    // above INT64_MAX, which a signed reader cannot hold.
    case 2: return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(azar);
    case 3: return std::uniform_int_distribution<std::uint64_t>(0, UINT64_MAX)(azar);
    case 4: return 0.5;
    // The repair is needed because dump throws on invalid UTF-8, and the pieces include \xff.
    case 5: return base::utf8_reparado(al_azar(azar, kHtml, 8));
    // Begins with the caller's base, so that a random link can point into the site being read.
    case 6: return base + base::utf8_reparado(al_azar(azar, kHtml, 3));
    case 7: {
      nlohmann::json a = nlohmann::json::array();
      for (int i = std::uniform_int_distribution<int>(0, 3)(azar); i > 0; --i) a.push_back(valor_al_azar(azar, hondo + 1, base));
      return a;
    }
    // A key drawn twice overwrites its earlier value, so an object can have fewer fields than the
    // number drawn.
    default: {
      nlohmann::json o = nlohmann::json::object();
      for (int i = std::uniform_int_distribution<int>(0, 6)(azar); i > 0; --i)
        o[std::string(kClaves[std::uniform_int_distribution<std::size_t>(0, kClaves.size() - 1)(azar)])] =
            valor_al_azar(azar, hondo + 1, base);
      return o;
    }
  }
}

// Whole runs over random REST items: a clear message or a folder whose every header reads.
TEST(AzarContenido, RestItems) {
  std::mt19937 azar(71);
  base::prueba::CarpetaTemporal tmp;
  Opciones o;
  o.espera = std::chrono::milliseconds(0);
  // The server's handler captures both strings by reference, so each round changes its answers by
  // assigning them before the run starts.
  std::string posts, categorias;
  prueba::Servidor s([&](const std::string& objetivo) {
    if (objetivo.starts_with("/wp-json/?")) return prueba::Servidor::respuesta(200, "{}");
    if (objetivo.starts_with("/wp-json/wp/v2/posts?") && objetivo.ends_with("page=1"))
      return prueba::Servidor::respuesta(200, posts);
    if (objetivo.starts_with("/wp-json/wp/v2/categories?") && objetivo.ends_with("page=1"))
      return prueba::Servidor::respuesta(200, categorias);
    // Other lists are empty on page 1, and any further page is a 404, so paging comes to an end.
    if (objetivo.ends_with("page=1")) return prueba::Servidor::respuesta(200, "[]");
    return prueba::Servidor::respuesta(404, "{}");
  });
  // Counts the runs that produced a folder. Without the floor checked at the end, the test would
  // pass even if each run failed.
  int corridas = 0;
  for (int i = 0; i < 150; ++i) {
    nlohmann::json lista = nlohmann::json::array();
    for (int k = 0; k < 3; ++k) {
      // Starting at depth 2 leaves an object's fields with simple values only. The item itself may
      // also be a number, a text, an array or null.
      nlohmann::json item = valor_al_azar(azar, 2, s.base());
      // Gives the first item, when it is an object, a link that surely lies on the test server:
      // its address followed by "p0/".
      if (item.is_object() && k == 0) item["link"] = s.base() + "p" + std::to_string(k) + "/";
      lista.push_back(std::move(item));
    }
    // Every fifth round, 30 of the 150, answers with loose text that need not be JSON at all.
    posts = i % 5 ? lista.dump() : base::utf8_reparado(al_azar(azar, kHtml, 20));
    // In two rounds of three the categories are well formed, though the second name holds a line
    // break, which could split a header if written as it is. The other rounds send a random value.
    categorias = i % 3 ? R"([{"id":1,"name":"C"},{"id":2,"name":"D\n"}])" : valor_al_azar(azar, 0, s.base()).dump();
    const auto dir = tmp / std::to_string(i);
    auto r = absorber_como_contenido(prueba::url(s.base()), dir, o);
    if (!r) continue;
    ++corridas;
    auto leido = pelmo_core::carpeta::leer(dir);
    ASSERT_TRUE(leido) << posts;
    // Lesser defects are tolerated, since random items may well cause them; only those of grade
    // Error fail the test.
    for (const auto& d : leido->defectos) ASSERT_NE(d.gravedad, pelmo_core::Gravedad::Error) << d.texto_es << "\n" << posts;
  }
  EXPECT_GT(corridas, 60);  // most runs read their items; the rest fail with a message
}

}  // namespace
}  // namespace pelmo_absorber::contenido
