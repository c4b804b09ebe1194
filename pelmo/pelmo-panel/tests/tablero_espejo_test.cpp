// The mirror dashboard and the typeface requests, through the router on a small mirror.
#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;

// Goes last in pelmo.toml: in TOML a key written after `[[languages]]` would belong to that table,
// so `kind` and `root` have to come before this text.
constexpr std::string_view kSitioEspejo = R"(name = "T"
url = "https://t.example"
[[languages]]
code = "es"
)";
// One bare family and one quoted, on a body rule and a heading rule. The role checks and the
// byte-for-byte comparisons below depend on this exact text.
constexpr std::string_view kCss = "body{font-family: Lato, sans-serif}\nh1{font-family:\"Playfair Display\"}\n";

// googletest builds a new fixture for each test, so a test may rewrite or break its own mirror
// without touching the others.
class EspejoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sitio("root = \"www\"\n");
    // The title holds an entity so that the dashboard shows whether it escapes once: `A &amp; B`
    // must come out the same, not as `A &amp;amp; B`. Lato is named twice here, in the Google link
    // and in the inline style.
    tmp_.escribir("site/www/index.html",
                  "<html><head><title>A &amp; B</title><link rel=stylesheet href=\"/css/site.css\">"
                  "<link rel=stylesheet href=\"https://fonts.googleapis.com/css2?family=Lato\"></head>"
                  "<body><p style=\"font-family: Lato\">x</p></body></html>");
    // No title and a stylesheet that does not exist: the first makes the dashboard fall back on
    // the path as link text, the second gives it a finding to list.
    tmp_.escribir("site/www/about/index.html",
                  "<html><head><link rel=stylesheet href=\"/falta.css\"></head><body>sin titulo</body></html>");
    tmp_.escribir("site/www/css/site.css", kCss);
  }
  // `claves` is whole lines of top-level keys, each ending in a line break, or empty for a mirror
  // without `root`. Calling it again replaces the configuration under a panel already built.
  void sitio(std::string_view claves) {
    tmp_.escribir("site/pelmo.toml", "kind = \"static\"\n" + std::string(claves) + std::string(kSitioEspejo));
  }
  std::shared_ptr<Panel> panel() { return Panel::nuevo(Config::nueva(tmp_.ruta() / "site", tmp_.ruta() / "u", "s")); }

  // Calls the router directly with a session made by hand, so no cookie, sign-in or users file
  // takes part and `rol` alone decides what is allowed.
  static Respuesta pedir(Panel& panel, std::string metodo, std::string ruta, auth::Rol rol = auth::Rol::Editor,
                         std::string cuerpo = {}, std::string tipo = "application/json") {
    Pedido p;
    p.metodo = std::move(metodo);
    p.ruta = std::move(ruta);
    p.idioma = "en-US";
    // The 64 letters `a` are the token that `cambio` and the handwritten bodies send back, so the
    // refusals tested below are not due to a wrong token.
    p.sesion.emplace("t", auth::Sesion{"ana", rol, std::string(64, 'a'), {}, {}, 0});
    p.panel = &panel;
    p.tipo = std::move(tipo);
    p.cuerpo = std::move(cuerpo);
    // Reads `p.tipo` and `p.cuerpo`, not the parameters, which were moved from above; it has to
    // stay after both assignments.
    if (p.tipo == "application/x-www-form-urlencoded") p.forma = forma::campos(p.cuerpo);
    return panel.rutear_sin_historia(p, std::nullopt);
  }
  // `dump` escapes quotes, so a name such as `A"B` arrives as valid JSON and is refused for the
  // name, not for a parse error.
  static std::string cambio(std::string_view de, std::string_view a) {
    return nlohmann::json{{"csrf", std::string(64, 'a')}, {"from", de}, {"to", a}}.dump();
  }

  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(EspejoTest, TheDashboardListsPagesTitlesEditLinksAndFindings) {
  auto p = panel();
  const auto r = pedir(*p, "GET", "/_/");
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<h1>Mirror site: 2 pages</h1>"), std::string::npos) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("falta.css"), std::string::npos);
  // Matched as one string to fix the row order too: `/about/` comes before `/`. The path is
  // percent-encoded in the edit link but plain in the page link.
  EXPECT_NE(r.cuerpo.find("<h2>Pages</h2><table>"
                          "<tr><td><a href=\"/about/\" target=_blank>/about/</a></td><td><code>/about/</code></td>"
                          "<td><a href=\"/_/edit?page=%2Fabout%2F\">Edit</a></td></tr>"
                          "<tr><td><a href=\"/\" target=_blank>A &amp; B</a></td><td><code>/</code></td>"
                          "<td><a href=\"/_/edit?page=%2F\">Edit</a></td></tr></table>"),
            std::string::npos)
      << r.cuerpo;
  EXPECT_EQ(pedir(*p, "GET", "/_").estado, 200);

  // Without `root` the site folder is the mirror; a mirror without pages shows 0.
  sitio("");
  // The same panel answers after the file changed, so the new configuration is followed without a
  // restart. With the mirror one level up, `/about/` becomes `/www/about/`.
  EXPECT_NE(pedir(*p, "GET", "/_/").cuerpo.find("<a href=\"/_/edit?page=%2Fwww%2Fabout%2F\">"), std::string::npos);
  sitio("root = \"vacia\"\n");
  fs::create_directories(tmp_.ruta() / "site/vacia");
  const auto vacio = pedir(*p, "GET", "/_/");
  EXPECT_NE(vacio.cuerpo.find("<h1>Mirror site: 0 pages</h1>"), std::string::npos) << vacio.cuerpo;
  EXPECT_NE(vacio.cuerpo.find("<h2>Pages</h2><table></table>"), std::string::npos);
  // Another case of the word is no mirror: the ordinary board.
  tmp_.escribir("site/pelmo.toml", "kind = \"Static\"\n" + std::string(kSitioEspejo));
  EXPECT_EQ(pedir(*p, "GET", "/_/").cuerpo.find("Mirror site"), std::string::npos);
  EXPECT_EQ(pedir(*p, "GET", "/_/fonts").estado, 404);
}

TEST_F(EspejoTest, FamiliesWithRolesAndGoogleRequests) {
  auto p = panel();
  const auto autor = pedir(*p, "GET", "/_/fonts", auth::Rol::Autor);
  EXPECT_EQ(autor.estado, 403);
  EXPECT_EQ(autor.cuerpo, R"({"error":"role"})");
  const auto r = pedir(*p, "GET", "/_/fonts");
  ASSERT_EQ(r.estado, 200);
  const auto j = nlohmann::json::parse(r.cuerpo);
  // Only index.html links to Google. The generic `sans-serif` is not counted as a family, which
  // leaves Lato and Playfair Display.
  EXPECT_EQ(j["google"], 1);
  ASSERT_EQ(j["families"].size(), 2u) << j;
  for (const auto& f : j["families"]) {
    EXPECT_TRUE(f.contains("roles") && f.contains("count") && f.contains("local") && f.contains("system")) << f;
    // Lato is set on `body` and gets "text"; Playfair Display is set on `h1` and gets "titles".
    EXPECT_EQ(f["role"], f["family"] == "Lato" ? "text" : "titles") << f;
  }
  tmp_.escribir("site/www/index.html", "<title>x</title>");
  EXPECT_EQ(nlohmann::json::parse(pedir(*p, "GET", "/_/fonts").cuerpo)["google"], 0);
}

TEST_F(EspejoTest, ReplacingAFamilyKeepsEveryPreviousFile) {
  auto p = panel();
  const auto autor = pedir(*p, "POST", "/_/fonts", auth::Rol::Autor, cambio("Lato", "Inter"));
  EXPECT_EQ(autor.estado, 403);
  EXPECT_EQ(autor.cuerpo, R"({"error":"You are not allowed to do this"})");
  // The 81 letters are refused for length alone, since letters are allowed. A missing `to`, a
  // number as `to` and a form instead of JSON all get the same answer as a bad name.
  for (const auto& [cuerpo, tipo] : std::vector<std::pair<std::string, std::string>>{
           {cambio("Lato", std::string(81, 'a')), "application/json"},
           {cambio("Lato", "A, B"), "application/json"},
           {cambio("Lato", "A\"B"), "application/json"},
           {R"({"csrf":")" + std::string(64, 'a') + R"(","from":"Lato"})", "application/json"},
           {R"({"csrf":")" + std::string(64, 'a') + R"(","from":"Lato","to":3})", "application/json"},
           {"csrf=" + std::string(64, 'a') + "&from=Lato&to=Inter", "application/x-www-form-urlencoded"}}) {
    const auto r = pedir(*p, "POST", "/_/fonts", auth::Rol::Editor, cuerpo, tipo);
    EXPECT_EQ(r.estado, 400) << cuerpo;
    EXPECT_EQ(r.cuerpo, R"({"error":"A family name only takes letters, digits, spaces and hyphens"})");
  }
  EXPECT_EQ(base::prueba::leer_todo(tmp_.ruta() / "site/www/css/site.css"), kCss);

  // Replacing a family by itself succeeds and touches no file, so it is not an error.
  const auto igual = pedir(*p, "POST", "/_/fonts", auth::Rol::Editor, cambio("Lato", "Lato"));
  EXPECT_EQ(nlohmann::json::parse(igual.cuerpo), (nlohmann::json{{"ok", true}, {"files", 0}, {"replaced", 0}}));

  // The spaces around Lato are trimmed before matching. The count is one replacement in site.css
  // and one in index.html, although index.html names Lato twice.
  const auto r = pedir(*p, "POST", "/_/fonts", auth::Rol::Admin, cambio(" Lato ", "Inter"));
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(nlohmann::json::parse(r.cuerpo), (nlohmann::json{{"ok", true}, {"files", 2}, {"replaced", 2}}));
  EXPECT_NE(base::prueba::leer_todo(tmp_.ruta() / "site/www/css/site.css").find("font-family: Inter"),
            std::string::npos);
  const fs::path versiones = tmp_.ruta() / "site/.pelmo/versions";
  // The key comes from the path inside the mirror, `/css/site.css`, without the `www` folder.
  const fs::path copias = versiones / clave_version("/css/site.css");
  ASSERT_TRUE(fs::is_directory(copias));
  EXPECT_EQ(base::prueba::leer_todo(fs::directory_iterator(copias)->path()), kCss);
  EXPECT_TRUE(fs::is_directory(versiones / clave_version("/index.html")));
}

TEST_F(EspejoTest, AVersionThatCannotBeKeptChangesNothing) {
  auto p = panel();
  // With a regular file in the place of `.pelmo`, nothing can be created below it and the system
  // answers ENOTDIR, whose message must reach the client.
  tmp_.escribir("site/.pelmo", "a file where the folder should be");
  const auto r = pedir(*p, "POST", "/_/fonts", auth::Rol::Editor, cambio("Lato", "Inter"));
  EXPECT_EQ(r.estado, 500);
  EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["error"], std::system_category().message(ENOTDIR));
  // Both files that name Lato are checked, as a failure after the first write would leave the
  // mirror half changed.
  EXPECT_EQ(base::prueba::leer_todo(tmp_.ruta() / "site/www/css/site.css"), kCss);
  EXPECT_EQ(base::prueba::leer_todo(tmp_.ruta() / "site/www/index.html").find("Inter"), std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel
