// The blocks and theme editors through the panel's intake: the pages and their data island,
// every reply of both saves (digests checked with b3sum, files read back by Python's TOML
// reader), and the previews, which never change the folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <regex>
#include <thread>

#include "base/prueba.hpp"
#include "pedido_prueba.hpp"
#include "pelmo_core/tabla_toml.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;

// Details of this text decide what the tests can see. "page" declares a blocks field and "nota"
// does not, so the same request works on one and gets 404 on the other. "es" stands first and is
// the base language. The comments on, inside and after the theme table let a save be compared byte
// by byte to tell which of them survive.
constexpr std::string_view kSitioEditores = R"(# the site
name = "T"   # its name
url = "https://t.example"

[[languages]]
code = "es"

[[languages]]
code = "en"

[[types]]
name = "page"
route = "/{slug}/"
template = "pagina"
fields = [
  { name = "title", kind = "text" },
  { name = "blocks", kind = "blocks" },
]

[[types]]
name = "nota"
route = "/n/{slug}/"
template = "pagina"
fields = [{ name = "title", kind = "text" }]

# how it looks
[theme]  # the look
base = "store"
# a comment inside
fonts = "modern"

# after the theme
[theme.palette]
accent = "#1d4ed8"

[menus]
main = [{ label = { es = "Inicio" }, to = "/" }]
)";

// Every test gets its own temporary folder and its own panel. Requests go straight to
// Panel::atender in the same process, with no socket, while digests and TOML are checked by
// outside programs, so a mistake in the panel's own hashing or writing can't confirm itself.
class EditoresTest : public ::testing::Test {
 protected:
  // Sets up one entry that an author may edit (inicio, a draft with one block), one that an author
  // may not (fija, approved), and one whose type has no blocks field (n1).
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml", std::string(kSitioEditores));
    tmp_.escribir("site/content/page/inicio.md",
                  "+++\nslug = \"inicio\"\ntitle = \"Inicio\"\nstate = \"draft\"\n\n[[blocks]]\nkind = \"text\"\n"
                  "body = \"Hola\"\n+++\n");
    tmp_.escribir("site/content/page/fija.md", "+++\nslug = \"fija\"\ntitle = \"Fija\"\nstate = \"approved\"\n+++\n");
    tmp_.escribir("site/content/nota/n1.md", "+++\nslug = \"n1\"\ntitle = \"N\"\nstate = \"draft\"\n+++\nx\n");
    // Three bytes are enough: the editor's data only lists the file name, which the first test
    // expects under "media".
    tmp_.escribir("site/media/foto.png", "png");
    auth::Usuarios us;
    // Only the first pair is spelled out. It fixes the element type of the list, and the bare
    // braces after it are converted to that type.
    for (const auto& [n, r] : {std::pair{"ana", auth::Rol::Admin}, {"beto", auth::Rol::Autor}, {"eva", auth::Rol::Editor}})
      ASSERT_TRUE(us.poner(n, r, "contrasena-larga"));
    ASSERT_TRUE(us.escribir(tmp_.ruta() / "users.toml"));
    usuarios_ = us;
    panel_ = Panel::nuevo(Config::nueva(sitio(), tmp_.ruta() / "users.toml", "site"));
  }
  fs::path sitio() const { return tmp_.ruta() / "site"; }
  std::string leer(std::string_view rel) const { return base::prueba::leer_todo(sitio() / rel); }
  // b3sum's digest of a site file, or "" when it is missing.
  std::string b3(std::string_view rel) const {
    if (!fs::exists(sitio() / rel)) return "";
    // Runs the command-line tool so the expected digest doesn't come from the code under test. The
    // 64 characters kept are the hex digits of a 32-byte digest; the newline after them is
    // dropped. The check is EXPECT because ASSERT can't be used in a function that returns a
    // value.
    const auto e = base::prueba::ejecutar("b3sum --no-names '" + (sitio() / rel).string() + "'");
    EXPECT_EQ(e.codigo, 0);
    return e.salida.substr(0, 64);
  }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> todo() const {
    // Keyed by path, so two snapshots compare equal whatever order the directory walk takes. A
    // file added, removed or altered by even one byte makes them differ.
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(sitio()))
      if (e.is_regular_file()) r[e.path().string()] = base::prueba::leer_todo(e.path());
    return r;
  }

  using Quien = prueba::Quien;
  Quien entrar(std::string_view nombre) { return prueba::entrar(*panel_, usuarios_, nombre); }
  Respuesta get(const Quien& q, std::string destino) { return prueba::get(panel_, q, std::move(destino)); }
  // A JSON POST with the session's token added to `cuerpo` (an object) unless it is raw text.
  Respuesta post(const Quien& q, std::string destino, nlohmann::json cuerpo) {
    // Writing a key works on a JSON object (or null); on a list or a string the library throws.
    // `cuerpo` is a copy, so a body shared between several posts never carries an earlier token.
    cuerpo["csrf"] = q.csrf;
    return post_texto(q, std::move(destino), cuerpo.dump());
  }
  // Sends the body exactly as given and adds no token, so a raw-text caller has to include it. The
  // English accept-language header is why the tests expect messages such as "Save" in English.
  Respuesta post_texto(const Quien& q, std::string destino, std::string cuerpo,
                       std::string tipo = "application/json") {
    return Panel::atender(panel_,
                          Peticion{"POST",
                                   std::move(destino),
                                   {{"cookie", q.cookie}, {"content-type", tipo}, {"accept-language", "en-US"}},
                                   std::move(cuerpo)},
                          *keldo_core::red::Ip::leer("192.0.2.1"));
  }
  // The page's data island, read back as JSON.
  static nlohmann::json isla(const std::string& pagina) {
    // The marker "id=pe-datos>" is 12 characters long, hence the 12 skipped below. The first
    // closing script tag after it is the real end only because the page escapes any such tag
    // inside the data.
    const auto a = pagina.find("id=pe-datos>");
    EXPECT_NE(a, std::string::npos) << pagina;
    const auto b = pagina.find("</script>", a);
    return nlohmann::json::parse(pagina.substr(a + 12, b - a - 12));
  }
  static nlohmann::json json(const Respuesta& r) { return nlohmann::json::parse(r.cuerpo); }
  nlohmann::json tomllib(std::string_view rel, bool cabecera) const {
    // With `cabecera` the text is split at the +++ marks and piece 1, the part between the first
    // two, is parsed. The Python code sits in double quotes for the shell, so it may use single
    // quotes only.
    const std::string py = std::string("import sys,tomllib,json;t=open(sys.argv[1]).read();") +
                           (cabecera ? "t=t.split('+++')[1];" : "") + "print(json.dumps(tomllib.loads(t)))";
    const auto e = base::prueba::ejecutar("python3 -c \"" + py + "\" '" + (sitio() / rel).string() + "'");
    EXPECT_EQ(e.codigo, 0) << rel;
    return e.codigo == 0 ? nlohmann::json::parse(e.salida) : nlohmann::json();
  }

  // Declared first and so destroyed last: the panel is gone before its folder is removed.
  base::prueba::CarpetaTemporal tmp_;
  auth::Usuarios usuarios_;
  std::shared_ptr<Panel> panel_;
};

TEST_F(EditoresTest, BlocksPageCarriesItsDataSafelyUnderItsOwnPolicy) {
  const auto ana = entrar("ana");
  // Two ways to break out of a script element: a closing tag ends it early, and a comment opener
  // followed by a script tag makes an HTML parser skip the real closing tag.
  const std::string sonda = "</script><!--<script>alert(1)</script>";
  // The probe is stored by a real save first, so the page reads it back from the file as it would
  // any block.
  ASSERT_EQ(post(ana, "/_/blocks/page/inicio", {{"blocks", {{{"kind", "hero"}, {"title", sonda}}}}, {"digest", b3("content/page/inicio.md")}})
                .estado,
            200);
  const auto r = get(ana, "/_/blocks/page/inicio?lang=xx");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(r.cuerpo.find(sonda), std::string::npos);
  EXPECT_NE(r.cuerpo.find("<\\/script>\\u003c!--<script>"), std::string::npos);
  const auto d = isla(r.cuerpo);
  EXPECT_EQ(d["blocks"][0]["title"], sonda);
  EXPECT_EQ(d["mode"], "blocks");
  EXPECT_EQ(d["lang"], "es");  // an unknown language edits the base one
  EXPECT_EQ(d["langs"], nlohmann::json({"es", "en"}));
  EXPECT_EQ(d["digest"], b3("content/page/inicio.md"));
  EXPECT_EQ(d["media"], nlohmann::json({"foto.png"}));
  EXPECT_EQ(d["t"]["save"], "Save");
  EXPECT_EQ(d["catalog"], editor::catalogo_json());
  std::smatch m;
  const std::string politica(r.cabecera("content-security-policy").value_or(""));
  // The captured nonce must also be the one on the page's script tag; with a different value the
  // browser would refuse to run the editor.
  ASSERT_TRUE(std::regex_search(politica, m, std::regex("script-src 'nonce-([0-9a-f]{64})'"))) << politica;
  EXPECT_NE(r.cuerpo.find("<script nonce=" + m[1].str() + ">"), std::string::npos);
  // The shared policy has to appear unbroken inside the editor's own, so a change to
  // kPoliticaContenido that the editor doesn't follow fails here.
  EXPECT_NE(politica.find(std::string(kPoliticaContenido)), std::string::npos);
  EXPECT_NE(politica.find("connect-src 'self'"), std::string::npos);

  // A translation not written yet: empty list and digest; missing type or entry: 404.
  const auto en = isla(get(ana, "/_/blocks/page/inicio?lang=en").cuerpo);
  EXPECT_EQ(en["blocks"], nlohmann::json::array());
  // The empty digest stands for "no file seen". The editor sends it back with the save, and that
  // is how a first translation gets created.
  EXPECT_EQ(en["digest"], "");
  EXPECT_EQ(get(ana, "/_/blocks/nota/n1").estado, 404);
  EXPECT_EQ(get(ana, "/_/blocks/page/nadie").estado, 404);
}

TEST_F(EditoresTest, BlocksSaveWritesCleanedValuesAndAnEmptyListDropsTheField) {
  const auto eva = entrar("eva");
  // Three clean-ups in one block: CR LF becomes LF, a subtitle of spaces only is dropped, and a
  // null image is dropped. What reaches the file is only the kind and the title "Uno\ndos".
  const nlohmann::json bloque = {{"kind", "hero"}, {"title", "Uno\r\ndos"}, {"subtitle", "   "}, {"image", nullptr}};
  auto r = post(eva, "/_/blocks/page/inicio", {{"blocks", {bloque}}, {"digest", b3("content/page/inicio.md")}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  // The reply carries the digest of the file as just written, so an editor left open can save
  // again without reloading.
  EXPECT_EQ(json(r)["digest"], b3("content/page/inicio.md"));
  auto t = tomllib("content/page/inicio.md", true);
  EXPECT_EQ(t["blocks"], nlohmann::json::parse(R"([{"kind":"hero","title":"Uno\ndos"}])"));
  EXPECT_EQ(t["state"], "draft");
  EXPECT_EQ(t["title"], "Inicio");

  // The digest is computed anew because the first save changed the file; the earlier one would now
  // be answered with 409.
  r = post(eva, "/_/blocks/page/inicio", {{"blocks", nlohmann::json::array()}, {"digest", b3("content/page/inicio.md")}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  t = tomllib("content/page/inicio.md", true);
  // The key itself has to be gone, not left behind as an empty list.
  EXPECT_FALSE(t.contains("blocks")) << t;
  EXPECT_EQ(t["title"], "Inicio");
}

TEST_F(EditoresTest, BlocksSaveRefusalsLeaveTheFileAlone) {
  const auto ana = entrar("ana"), beto = entrar("beto");
  const std::string antes = leer("content/page/inicio.md"), fija = leer("content/page/fija.md");
  // A body that is right for inicio, digest included. In the cases that reuse it only the address
  // can be at fault, and the last line of the test shows the same body being accepted.
  const nlohmann::json bien = {{"blocks", {{{"kind", "text"}, {"body", "x"}}}}, {"digest", b3("content/page/inicio.md")}};
  // `error` is compared whole. Some refusals answer with a short word for the script ("json",
  // "type", "key"), others with a sentence meant for the person.
  struct Caso {
    const char* nombre;
    const Quien* quien;
    std::string destino;
    std::optional<nlohmann::json> cuerpo;  // none: a body that is not JSON
    std::uint16_t estado;
    nlohmann::json error;
  };
  // Each row breaks one thing. The author's row sends the current digest of fija, so only the role
  // can refuse it; the unknown kind also has a fresh digest, so it gets as far as validation and
  // 422. A list of the wrong type answers 400 without any digest, which shows the shape is judged
  // first. A missing digest counts like a stale one once the file exists.
  const Caso casos[] = {
      {"not JSON", &ana, "/_/blocks/page/inicio", std::nullopt, 400, "json"},
      {"blocks not a list", &ana, "/_/blocks/page/inicio", nlohmann::json{{"blocks", "x"}}, 400, "json"},
      {"undeclared type", &ana, "/_/blocks/nada/inicio", bien, 404, "type"},
      {"type without blocks", &ana, "/_/blocks/nota/n1", bien, 404, "type"},
      {"no such entry", &ana, "/_/blocks/page/nadie", bien, 404, "key"},
      {"author past review", &beto, "/_/blocks/page/fija",
       nlohmann::json{{"blocks", nlohmann::json::array()}, {"digest", b3("content/page/fija.md")}}, 403,
       "You are not allowed to do this"},
      {"unknown kind", &ana, "/_/blocks/page/inicio",
       nlohmann::json{{"blocks", {{{"kind", "cohete"}}}}, {"digest", b3("content/page/inicio.md")}}, 422,
       "This has to be fixed before saving"},
      {"stale digest", &ana, "/_/blocks/page/inicio",
       nlohmann::json{{"blocks", nlohmann::json::array()}, {"digest", std::string(64, '0')}}, 409,
       "Someone else changed this page while you were editing: reload and redo the change"},
      {"no digest for an existing file", &ana, "/_/blocks/page/inicio",
       nlohmann::json{{"blocks", nlohmann::json::array()}}, 409,
       "Someone else changed this page while you were editing: reload and redo the change"},
  };
  for (const Caso& c : casos) {
    nlohmann::json cuerpo = c.cuerpo.value_or(nlohmann::json::object());
    // A form body carries the token the router wants, and no JSON.
    const auto r = c.cuerpo ? post(*c.quien, c.destino, cuerpo)
                            : post_texto(*c.quien, c.destino, "csrf=" + c.quien->csrf,
                                         "application/x-www-form-urlencoded");
    EXPECT_EQ(r.estado, c.estado) << c.nombre << ": " << r.cuerpo;
    const auto j = json(r);
    EXPECT_EQ(j["error"], c.error) << c.nombre;
    // Both conflict rows aim at inicio. The reply has to give the digest the file has now, not the
    // one that was sent.
    if (c.estado == 409) {
      EXPECT_EQ(j["digest"], b3("content/page/inicio.md")) << c.nombre;
    }
    if (c.estado == 422) {
      ASSERT_EQ(j["defects"].size(), 1u) << c.nombre;
      EXPECT_EQ(j["defects"][0]["field"], "blocks");
    }
  }
  // Compared once after all the rows: a single refusal that wrote anything would show here.
  EXPECT_EQ(leer("content/page/inicio.md"), antes);
  EXPECT_EQ(leer("content/page/fija.md"), fija);
  // No row may create the translation either.
  EXPECT_FALSE(fs::exists(sitio() / "content/page/inicio.en.md"));

  // The same author on a draft is written.
  EXPECT_EQ(post(beto, "/_/blocks/page/inicio", bien).estado, 200);
}

TEST_F(EditoresTest, BlocksSaveCreatesATranslationOnceAndThenConflicts) {
  const auto ana = entrar("ana");
  const auto leido = panel_->proyecto();
  ASSERT_TRUE(leido);
  // The base entry's fingerprint, taken before the save. It is what translated_from has to hold,
  // and it is a different value from the b3sum digest of the file used for conflicts.
  std::string huella;
  for (const auto& e : leido->proyecto.entradas)
    if (e.clave == "inicio") huella = pelmo_core::validar::huella(e, leido->proyecto.sitio);
  // The empty digest says the editor saw no file. The same body therefore succeeds the first time
  // and conflicts the second, when the file is there.
  const nlohmann::json cuerpo = {{"blocks", {{{"kind", "text"}, {"body", "Hello"}}}}, {"digest", ""}};
  auto r = post(ana, "/_/blocks/page/inicio?lang=en", cuerpo);
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(json(r)["digest"], b3("content/page/inicio.en.md"));
  const auto t = tomllib("content/page/inicio.en.md", true);
  EXPECT_EQ(t["slug"], "inicio");
  EXPECT_EQ(t["translated_from"], huella);
  // The publishing state belongs to the base file; a translation is written without one.
  EXPECT_FALSE(t.contains("state")) << t;
  EXPECT_EQ(t["blocks"], nlohmann::json::parse(R"([{"kind":"text","body":"Hello"}])"));

  // Someone who opened the editor before that file existed.
  const std::string ahora = leer("content/page/inicio.en.md");
  r = post(ana, "/_/blocks/page/inicio?lang=en", cuerpo);
  EXPECT_EQ(r.estado, 409);
  EXPECT_EQ(json(r)["digest"], b3("content/page/inicio.en.md"));
  EXPECT_EQ(leer("content/page/inicio.en.md"), ahora);

  // A translation that records its base keeps that record.
  tmp_.escribir("site/content/page/inicio.en.md",
                "+++\nslug = \"inicio\"\ntranslated_from = \"0123456789abcdef\"\n+++\n");
  // The list is empty and the digest current, so this save goes through. The old translated_from
  // must stay: editing blocks doesn't mean the translation was checked against today's base.
  r = post(ana, "/_/blocks/page/inicio?lang=en",
           {{"blocks", nlohmann::json::array()}, {"digest", b3("content/page/inicio.en.md")}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(tomllib("content/page/inicio.en.md", true)["translated_from"], "0123456789abcdef");
}

TEST_F(EditoresTest, SettingBlocksNeedsTheEntryAndItsBaseVersion) {
  auto leido = panel_->proyecto();
  ASSERT_TRUE(leido);
  // A reference into the project just read. The erase further down changes only this copy in
  // memory, never the files.
  auto& proy = leido->proyecto;
  EXPECT_EQ(editor::con_bloques(proy, "page", "nadie", "en", "blocks", pelmo_core::modelo::Lista{}).error(),
            "pelmo-not-found");
  // Leaves the entry in place but without its base version, a state the requests in the other
  // tests never reach.
  for (auto& e : proy.entradas)
    if (e.clave == "inicio") e.versiones.erase("es");
  EXPECT_EQ(editor::con_bloques(proy, "page", "inicio", "en", "blocks", pelmo_core::modelo::Lista{}).error(),
            "pelmo-ed-no-base");
}

// A theme save replaces the whole table with what was sent and merges nothing, so fonts and the
// accent colour, absent from the request, must disappear. The rest of the file is checked twice:
// byte by byte, then as parsed data.
TEST_F(EditoresTest, ThemeSaveRewritesOnlyTheThemeTable) {
  const auto eva = entrar("eva");
  const std::string antes = leer("pelmo.toml");
  const auto pagina = get(eva, "/_/theme");
  ASSERT_EQ(pagina.estado, 200);
  const auto d = isla(pagina.cuerpo);
  EXPECT_EQ(d["theme"], nlohmann::json::parse(R"({"base":"store","fonts":"modern","palette":{"accent":"#1d4ed8"}})"));
  EXPECT_EQ(d["digest"], b3("pelmo.toml"));
  EXPECT_EQ(d["options"], editor::opciones_tema());
  // The three are inicio, fija and n1, so drafts are offered for preview too.
  EXPECT_EQ(d["pages"].size(), 3u);  // every entry with an address

  const auto r = post(eva, "/_/theme",
                      {{"theme", {{"base", "editorial"}, {"logo_height", 32}, {"palette", {{"text", "#111111"}}}}},
                       {"digest", d["digest"]}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_EQ(json(r)["digest"], b3("pelmo.toml"));
  const std::string despues = leer("pelmo.toml");
  // The header line with its comment is 20 bytes long counting the newline, so `a` is where the
  // old keys begin.
  const auto a = antes.find("[theme]  # the look\n") + 20;
  const auto b = antes.find("\n# after the theme");
  // Expected text in order: everything through the header line, the new keys, the blank line and
  // comment that stood before [theme.palette], then the blank line and the menus. The comment
  // between the old keys goes with them, and the palette, once its own table, comes back as an
  // inline one.
  EXPECT_EQ(despues, antes.substr(0, a) +
                         "base = \"editorial\"\nlogo_height = 32\npalette = { text = \"#111111\" }\n" +
                         antes.substr(b, antes.find("[theme.palette]") - b) +
                         antes.substr(antes.find("\n\n[menus]") + 1));
  auto viejo = tomllib("pelmo.toml", false);
  EXPECT_EQ(viejo["theme"], nlohmann::json::parse(R"({"base":"editorial","logo_height":32,"palette":{"text":"#111111"}})"));
  tmp_.escribir("antes.toml", antes);
  // Parses both texts and compares them without the theme. pop raises an error when the key is
  // missing, so the output is "True" only if both files have a theme and agree on all else.
  const auto e = base::prueba::ejecutar(
      "python3 -c \"import sys,tomllib;a=tomllib.load(open(sys.argv[1],'rb'));b=tomllib.load(open(sys.argv[2],'rb'));"
      "a.pop('theme');b.pop('theme');print(a==b)\" '" + (tmp_.ruta() / "antes.toml").string() + "' '" +
      (sitio() / "pelmo.toml").string() + "'");
  EXPECT_EQ(e.salida, "True\n");

  // Everything unset: the table goes, header included.
  ASSERT_EQ(post(eva, "/_/theme", {{"theme", nlohmann::json::object()}, {"digest", b3("pelmo.toml")}}).estado, 200);
  EXPECT_EQ(leer("pelmo.toml").find("[theme]"), std::string::npos);
  EXPECT_FALSE(tomllib("pelmo.toml", false).contains("theme"));
}

TEST_F(EditoresTest, ThemeInlineBecomesATable) {
  // The sample is cut before its [theme] header, because TOML refuses a table that is defined
  // twice.
  tmp_.escribir("site/pelmo.toml", "theme = { base = \"store\" }\n" + std::string(kSitioEditores.substr(0, kSitioEditores.find("# how it looks"))));
  const auto eva = entrar("eva");
  const auto r = post(eva, "/_/theme", {{"theme", {{"base", "service"}}}, {"digest", b3("pelmo.toml")}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  // The table has to go to the end. A [theme] header on the first line, where the inline value
  // stood, would take in the name and url keys that follow it.
  EXPECT_TRUE(leer("pelmo.toml").ends_with("\n[theme]\nbase = \"service\"\n")) << leer("pelmo.toml");
  EXPECT_EQ(tomllib("pelmo.toml", false)["theme"], nlohmann::json::parse(R"({"base":"service"})"));
}

TEST_F(EditoresTest, ThemeSaveRefusals) {
  const auto eva = entrar("eva"), beto = entrar("beto");
  const std::string antes = leer("pelmo.toml");
  struct Caso {
    const char* nombre;
    const Quien* quien;
    nlohmann::json cuerpo;
    std::uint16_t estado;
  };
  // A height sent as text has the wrong shape and gets 400; an unknown base is a proper string
  // with a bad value and gets 422 with the field named. The empty digest conflicts because
  // pelmo.toml exists.
  const Caso casos[] = {
      {"author", &beto, {{"theme", {{"base", "store"}}}, {"digest", b3("pelmo.toml")}}, 403},
      {"no theme", &eva, {{"digest", b3("pelmo.toml")}}, 400},
      {"logo height as text", &eva, {{"theme", {{"logo_height", "32px"}}}, {"digest", b3("pelmo.toml")}}, 400},
      {"unknown base", &eva, {{"theme", {{"base", "nada"}}}, {"digest", b3("pelmo.toml")}}, 422},
      {"stale digest", &eva, {{"theme", {{"base", "store"}}}, {"digest", std::string(64, 'f')}}, 409},
      {"empty digest", &eva, {{"theme", {{"base", "store"}}}, {"digest", ""}}, 409},
  };
  for (const Caso& c : casos) {
    const auto r = post(*c.quien, "/_/theme", c.cuerpo);
    EXPECT_EQ(r.estado, c.estado) << c.nombre << ": " << r.cuerpo;
    if (c.estado == 409) {
      EXPECT_EQ(json(r)["digest"], b3("pelmo.toml")) << c.nombre;
    }
    if (c.estado == 422) {
      EXPECT_EQ(json(r)["defects"][0]["field"], "theme.base") << c.nombre;
    }
  }
  EXPECT_EQ(leer("pelmo.toml"), antes);
  EXPECT_EQ(get(beto, "/_/theme").estado, 403);
  // The request carries no digest, and the answer is still about the role: permission is decided
  // before conflicts are looked at.
  EXPECT_EQ(json(post(beto, "/_/theme", {{"theme", nlohmann::json::object()}}))["error"], "You are not allowed to do this");
}

TEST_F(EditoresTest, PreviewsShowThePageAndChangeNothing) {
  const auto ana = entrar("ana"), beto = entrar("beto");
  // Taken before the first preview and compared after the last one, refusals included.
  const auto antes = todo();
  // The blocks preview shows the entry's own page with the submitted blocks and inlined styles.
  auto r = post(beto, "/_/blocks/page/inicio/preview", {{"blocks", {{{"kind", "hero"}, {"title", "Vista previa única"}}}}});
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  auto j = json(r);
  EXPECT_EQ(j["defects"], nlohmann::json::array());
  const std::string html = j["html"];
  EXPECT_NE(html.find("Vista previa única"), std::string::npos);
  // The page is shown from a string, so no link to a stylesheet under /assets/ may remain in it.
  EXPECT_EQ(html.find("rel=\"stylesheet\" href=\"/assets/"), std::string::npos) << html.substr(0, 2000);

  // A translation not written yet shows a new version with those blocks.
  r = post(ana, "/_/blocks/page/inicio/preview?lang=en", {{"blocks", {{{"kind", "hero"}, {"title", "English one"}}}}});
  ASSERT_EQ(r.estado, 200);
  EXPECT_NE(json(r)["html"].get<std::string>().find("English one"), std::string::npos);

  // Theme: a section address, an address nothing matches (the first page), contrast rows.
  r = post(ana, "/_/theme/preview", {{"theme", {{"base", "portfolio"}}}, {"page", "/fija/"}});
  ASSERT_EQ(r.estado, 200);
  j = json(r);
  EXPECT_NE(j["html"].get<std::string>().find("Fija"), std::string::npos);
  // The rows must be those of the resolved portfolio theme, not of the one stored in the file.
  EXPECT_EQ(j["contrast"], editor::filas_contraste(*pelmo_core::tema::resolver(pelmo_core::tema::Tema{.base = "portfolio"}), "en-US"));
  r = post(ana, "/_/theme/preview", {{"theme", nlohmann::json::object()}, {"page", "/nada.html"}});
  ASSERT_EQ(r.estado, 200);
  EXPECT_FALSE(json(r)["html"].get<std::string>().empty());
  // A base that does not resolve: no pairs.
  EXPECT_EQ(json(post(ana, "/_/theme/preview", {{"theme", {{"base", "nada"}}}}))["contrast"], nlohmann::json::array());

  // A projection that fails: no page, its errors only.
  r = post(ana, "/_/blocks/page/inicio/preview", {{"blocks", {{{"kind", "cohete"}}}}});
  // A block of an unknown kind gets 422 when saved, but a preview answers 200 with a null page and
  // the list of defects.
  ASSERT_EQ(r.estado, 200);
  j = json(r);
  EXPECT_TRUE(j["html"].is_null()) << j;
  ASSERT_FALSE(j["defects"].empty());
  for (const auto& d : j["defects"]) EXPECT_TRUE(d.contains("what"));

  // Refusals.
  EXPECT_EQ(json(post(beto, "/_/theme/preview", {{"theme", nlohmann::json::object()}}))["error"], "role");
  EXPECT_EQ(post(ana, "/_/blocks/nota/n1/preview", {{"blocks", nlohmann::json::array()}}).estado, 404);
  EXPECT_EQ(post(ana, "/_/blocks/page/inicio/preview", {{"blocks", 3}}).estado, 400);
  EXPECT_EQ(post(ana, "/_/theme/preview", {{"page", "/"}}).estado, 400);

  EXPECT_EQ(todo(), antes);
}


// Saves killed at random moments leave each file as it was or as one save wrote it.
TEST_F(EditoresTest, SavesKilledMidwayLeaveOldOrNewFiles) {
  const std::string sitio0 = leer("pelmo.toml"), pagina0 = leer("content/page/inicio.md");
  // The only contents pelmo.toml may have after a kill: the starting text or the result of one of
  // the two themes saved below.
  std::set<std::string> sitios = {sitio0};
  for (const char* b : {"editorial", "portfolio"})
    sitios.insert(*pelmo_core::tabla_toml::reemplazar(sitio0, "theme", std::string("base = \"") + b + "\"\n"));
  // Built by hand because the child calls the save functions directly, past the router, so no
  // cookie or token is involved.
  auth::Sesion ana{"ana", auth::Rol::Admin, std::string(64, 'a'), {}, {}, 0};
  const auto pedido = [&](nlohmann::json cuerpo) {
    Pedido p;
    p.metodo = "POST";
    p.idioma = "en-US";
    p.tipo = "application/json";
    p.cuerpo = cuerpo.dump();
    p.sesion.emplace("t", ana);
    p.panel = panel_.get();
    return p;
  };
  // A fixed seed repeats the same waits on each run. Where in a save the kill lands still depends
  // on the scheduler.
  std::mt19937 g(59);
  int cambios = 0;
  // The files aren't restored between rounds, so later rounds start from what the previous kill
  // left.
  for (int vuelta = 0; vuelta < 8; ++vuelta) {
    const pid_t hijo = ::fork();
    ASSERT_NE(hijo, -1);
    if (hijo == 0) {
      // The count is only a ceiling, so a child left without its parent ends by itself.
      for (int i = 0; i < 100000; ++i) {
        // Read anew each time, since the previous save changed the file and its old digest would
        // only bring a conflict.
        const auto h = pelmo_core::carpeta::huella_archivo(sitio() / "pelmo.toml").value_or("");
        (void)editor::guardar_tema(
            *panel_, pedido({{"theme", {{"base", i % 2 ? "editorial" : "portfolio"}}}, {"digest", h}}), ana);
        // Body lengths go from 1 to 3000 letters, so consecutive saves differ in size and a mix of
        // two would be likely to show.
        const auto hp = pelmo_core::carpeta::huella_archivo(sitio() / "content/page/inicio.md").value_or("");
        (void)editor::guardar_bloques(
            *panel_,
            pedido({{"blocks", {{{"kind", "text"}, {"body", std::string(1 + i % 3000, 'x')}}}}, {"digest", hp}}), ana,
            "page", "inicio");
      }
      ::_exit(0);
    }
    // Waits between 20 and 219 milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + g() % 200));
    ::kill(hijo, SIGKILL);
    // The child is reaped before anything is read, so nothing can still be writing during the
    // checks.
    int estado = 0;
    ::waitpid(hijo, &estado, 0);
    EXPECT_TRUE(sitios.contains(leer("pelmo.toml"))) << leer("pelmo.toml");
    // Counts the rounds that end with a saved theme in place of the original.
    cambios += leer("pelmo.toml") != sitio0;
    const std::string pagina = leer("content/page/inicio.md");
    const auto cuerpo = tomllib("content/page/inicio.md", true);
    EXPECT_EQ(cuerpo["title"], "Inicio") << pagina;
    EXPECT_TRUE(cuerpo.contains("state")) << pagina;
    if (pagina != pagina0) {
      // A saved body is made of the letter x alone; anything else would be a piece of some other
      // text.
      const std::string x = cuerpo["blocks"][0]["body"];
      EXPECT_EQ(x.find_first_not_of('x'), std::string::npos) << pagina;
    }
  }
  // Without this the test would also pass if every save were refused and the files never changed.
  EXPECT_GT(cambios, 0);  // the saves did run
}

}  // namespace
}  // namespace pelmo_panel
