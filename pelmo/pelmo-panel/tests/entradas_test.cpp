// The entry editor's road in process: the page, the save with its conversions (read back by
// Python's TOML reader), roles, edit conflicts, new entries and the translation marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "base/prueba.hpp"
#include "fabel_llm_claude_cli/claude_cli.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/panel.hpp"
#include "pedido_prueba.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// One type with nine fields that between them cover the kinds the form has to convert. "interno"
// alone is marked untranslatable, so it must be missing from translation forms. "es" stands first
// and is the base language. Adding a field here changes the count of controls expected further
// down.
constexpr std::string_view kSitio = R"(name = "T"
url = "https://t.example"
[[languages]]
code = "es"
[[languages]]
code = "en"
[[types]]
name = "note"
route = "/{slug}/"
template = "note"
fields = [
  { name = "title", kind = "text", required = true },
  { name = "resumen", kind = "long_text" },
  { name = "cuando", kind = "date" },
  { name = "tags", kind = "tags" },
  { name = "n", kind = "number" },
  { name = "ok", kind = "bool" },
  { name = "tono", kind = "choice", options = ["claro", "oscuro"] },
  { name = "blocks", kind = "blocks" },
  { name = "interno", kind = "text", translatable = false },
]
)";

// The output of a command run by the shell, or nothing when it fails.
std::optional<std::string> salida(const std::string& orden) {
  // Runs through the shell, so callers have to quote paths themselves.
  FILE* f = ::popen(orden.c_str(), "r");
  if (!f) return std::nullopt;
  std::string out;
  char buf[4096];
  // fread gives 0 at the end of the output, which ends the loop. Bytes are appended by count, so
  // zero bytes survive.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  // A command that exits with an error yields nothing even if it printed something, so a failed
  // check can't be taken for a result.
  if (::pclose(f) != 0) return std::nullopt;
  return out;
}

// Drives the form-based editor with urlencoded posts answered in the same process. The usual cycle
// of a test is to get the page, take its `huella`, post that back with the fields, and read the
// file with Python. The value is tied to the file's content, so after any successful write it has
// to be fetched again.
class EditorTest : public ::testing::Test {
 protected:
  // "uno" is a draft that all three accounts may edit. "pub" is published, which puts it out of
  // the author's reach.
  void SetUp() override {
    tmp_.escribir("site/pelmo.toml", std::string(kSitio));
    tmp_.escribir("site/content/note/uno.md",
                  "+++\nslug = \"uno\"\ntitle = \"Uno\"\nok = true\nstate = \"draft\"\n+++\nCuerpo\n");
    tmp_.escribir("site/content/note/pub.md", "+++\nslug = \"pub\"\nstate = \"published\"\n+++\nx\n");
    auth::Usuarios us;
    for (const auto& [n, r] : {std::pair{"ana", auth::Rol::Admin}, {"beto", auth::Rol::Autor}, {"eva", auth::Rol::Editor}})
      ASSERT_TRUE(us.poner(n, r, "contrasena-larga"));
    ASSERT_TRUE(us.escribir(tmp_.ruta() / "users.toml"));
    usuarios_ = us;
    panel_ = Panel::nuevo(Config::nueva(sitio(), tmp_.ruta() / "users.toml", "site"));
  }
  fs::path sitio() const { return tmp_.ruta() / "site"; }
  std::string leer(std::string_view rel) const { return base::prueba::leer_todo(sitio() / rel); }

  using Quien = prueba::Quien;
  Quien entrar(std::string_view nombre) { return prueba::entrar(*panel_, usuarios_, nombre); }
  Respuesta get(const Quien& q, std::string destino) { return prueba::get(panel_, q, std::move(destino)); }
  // A form POST carrying the session's token; `campos` already urlencoded.
  Respuesta post(const Quien& q, std::string destino, const std::string& campos = {}) {
    const Cabeceras c = {{"cookie", q.cookie},
                         {"content-type", "application/x-www-form-urlencoded"},
                         {"accept-language", "en-US"}};
    return Panel::atender(panel_, Peticion{"POST", std::move(destino), c, "csrf=" + q.csrf + "&" + campos},
                          *keldo_core::red::Ip::leer("192.0.2.1"));
  }
  static std::string huella_de(const std::string& pagina) {
    // The pattern also accepts an empty value, which is what the page of a missing translation
    // carries. Only a page without the field at all fails the check.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(pagina, m, std::regex("name=huella value=\"([0-9a-f]*)\""))) << pagina;
    return m[1];
  }
  // The file's header as Python's TOML reader sees it: each key as [type, str(value)].
  nlohmann::json tomllib(std::string_view rel) const {
    // Each value is turned into its type name and its text. This keeps 12, 12.0 and "12" apart,
    // and it lets dates through, which JSON can't hold by itself.
    const std::string py =
        "import sys,tomllib,json;t=open(sys.argv[1]).read().split('+++')[1];"
        "print(json.dumps({k:[type(v).__name__,str(v)] for k,v in tomllib.loads(t).items()}))";
    auto out = salida("python3 -c \"" + py + "\" '" + (sitio() / rel).string() + "'");
    EXPECT_TRUE(out) << rel;
    return out ? nlohmann::json::parse(*out) : nlohmann::json();
  }

  base::prueba::CarpetaTemporal tmp_;
  auth::Usuarios usuarios_;
  std::shared_ptr<Panel> panel_;
};

TEST_F(EditorTest, SavedValuesReadBackByPythonsTomlReader) {
  const auto ana = entrar("ana");
  struct Caso {
    std::string campo, enviado;  // urlencoded
    // No value means that the key has to be missing from the saved header.
    std::optional<std::pair<std::string, std::string>> leido;
  };
  using P = std::pair<std::string, std::string>;
  // Some rows are easy to misread. "%2B7" is "+7" and gives 7. Twenty nines don't fit 64 bits and
  // become the float 1e+20. "12a" and a lone "+" are no numbers, so the field is dropped. "+++" is
  // three spaces once decoded and is kept, while an empty text is dropped. Only a CR before LF is
  // removed. A boolean is true for exactly "true" and is written as false otherwise, never left
  // out.
  for (const Caso& c : std::vector<Caso>{
           {"n", "12", P{"int", "12"}},
           {"n", "1.5", P{"float", "1.5"}},
           {"n", "1e3", P{"float", "1000.0"}},
           {"n", "%2B7", P{"int", "7"}},
           {"n", "12a", std::nullopt},
           {"n", "%2B", std::nullopt},
           {"n", "inf", P{"float", "inf"}},
           {"n", "99999999999999999999", P{"float", "1e+20"}},
           {"cuando", "2024-05-01", P{"date", "2024-05-01"}},
           {"cuando", "May+1st", P{"str", "May 1st"}},
           {"cuando", "2024-05-01%0Ax+%3D+1", P{"str", "2024-05-01\nx = 1"}},
           {"tags", "+a%2C+%2Cb%2C", P{"list", "['a', 'b']"}},
           {"tags", "%2C", std::nullopt},
           {"resumen", "", std::nullopt},
           {"resumen", "+++", P{"str", "   "}},
           {"resumen", "a%0D%0Ab%0Dc", P{"str", "a\nb\rc"}},
           {"tono", "oscuro", P{"str", "oscuro"}},
           {"ok", "", P{"bool", "False"}},
           {"ok", "true", P{"bool", "True"}},
           {"ok", "True", P{"bool", "False"}},
       }) {
    // Taken again on each turn because the save of the turn before changed the file.
    const std::string huella = huella_de(get(ana, "/_/e/note/uno").cuerpo);
    const auto r = post(ana, "/_/e/note/uno", "huella=" + huella + "&f." + c.campo + "=" + c.enviado + "&body=x");
    // A value that can't be converted doesn't stop the save: those rows also expect the redirect.
    ASSERT_EQ(r.estado, 303) << c.campo << "=" << c.enviado << r.cuerpo;
    EXPECT_EQ(r.cabecera("location"), "/_/e/note/uno?lang=es&saved=1");
    const auto j = tomllib("content/note/uno.md");
    if (c.leido) {
      ASSERT_TRUE(j.contains(c.campo)) << c.campo << "=" << c.enviado << j.dump();
      EXPECT_EQ(j[c.campo], nlohmann::json::array({c.leido->first, c.leido->second})) << c.enviado;
    } else {
      EXPECT_FALSE(j.contains(c.campo)) << c.campo << "=" << c.enviado << j.dump();
    }
    // The form sent no state, so the stored one stays. The next check holds because this is the
    // base file, which is no translation of anything.
    EXPECT_EQ(j["state"][1], "draft");
    EXPECT_FALSE(j.contains("translated_from"));
  }
  // Whatever the form leaves out of a field goes; CR LF in the body becomes LF.
  const std::string huella = huella_de(get(ana, "/_/e/note/uno").cuerpo);
  ASSERT_EQ(post(ana, "/_/e/note/uno", "huella=" + huella + "&body=a%0D%0Ab").estado, 303);
  // The editor the save goes back to says so in one line, at the top.
  EXPECT_NE(get(ana, "/_/e/note/uno?lang=es&saved=1").cuerpo.find("<main><p class=aviso role=status>Saved</p>"),
            std::string::npos);
  // The notice depends on saved=1 in the address alone, so opening the editor normally doesn't
  // show it.
  EXPECT_EQ(get(ana, "/_/e/note/uno?lang=es").cuerpo.find("class=aviso role=status"), std::string::npos);
  const auto j = tomllib("content/note/uno.md");
  EXPECT_EQ(j.size(), 3u) << j.dump();  // slug, state and the unchecked bool
  EXPECT_TRUE(leer("content/note/uno.md").ends_with("+++\na\nb"));
}

TEST_F(EditorTest, BlocksSlugAndFingerprint) {
  const auto ana = entrar("ana");
  const auto pagina = get(ana, "/_/e/note/uno");
  const std::string huella = huella_de(pagina.cuerpo);
  const auto b3 = salida("b3sum --no-names '" + (sitio() / "content/note/uno.md").string() + "'");
  ASSERT_TRUE(b3);
  // The hidden field is the plain b3sum digest of the file. The tool's output ends in a newline,
  // hence the one added here.
  EXPECT_EQ(huella + "\n", *b3);
  EXPECT_NE(pagina.cuerpo.find("href=\"/_/blocks/note/uno?lang=es\""), std::string::npos);

  const std::string antes = leer("content/note/uno.md");
  // The first text is valid TOML, but its table is called "hero", so the message names the table
  // it wants. The second stops in the middle of a header and gets the parser's own message.
  for (const auto& [bloques, error] : std::vector<std::pair<std::string, std::string>>{
           {"%5B%5Bhero%5D%5D%0Ax+%3D+1", "[[blocks]]"}, {"%5B%5Bblocks", "TOML parse error at line 1"}}) {
    // The same `huella` serves both rows, since a refused save leaves the file and so its digest
    // unchanged.
    const auto r = post(ana, "/_/e/note/uno", "huella=" + huella + "&f.blocks=" + bloques);
    EXPECT_EQ(r.estado, 200);
    EXPECT_NE(r.cuerpo.find("<p class=error>"), std::string::npos);
    EXPECT_NE(r.cuerpo.find(forma::esc(error)), std::string::npos) << r.cuerpo;
    EXPECT_EQ(leer("content/note/uno.md"), antes);
  }
  // Blocks stored as an array of tables come back as the same sections in the editor.
  auto r = post(ana, "/_/e/note/uno",
                "huella=" + huella + "&slug=Mi+P%C3%A1gina&f.blocks=%5B%5Bblocks%5D%5D%0D%0Akind+%3D+%22hero%22");
  // The slug sent with these blocks is "Mi Página", which isn't a valid one. The save goes through
  // all the same and the file keeps "uno".
  ASSERT_EQ(r.estado, 303);
  const auto j = tomllib("content/note/uno.md");
  EXPECT_EQ(j["slug"][1], "uno");
  EXPECT_EQ(j["blocks"][0], "list");
  EXPECT_NE(get(ana, "/_/e/note/uno").cuerpo.find("[[blocks]]\nkind = &quot;hero&quot;"), std::string::npos);
  // This slug is valid apart from the spaces around it ("+" decodes to a space), which are trimmed
  // before it is stored.
  r = post(ana, "/_/e/note/uno", "huella=" + huella_de(get(ana, "/_/e/note/uno").cuerpo) + "&slug=+otra-1+");
  ASSERT_EQ(r.estado, 303);
  EXPECT_EQ(tomllib("content/note/uno.md")["slug"][1], "otra-1");
}

TEST_F(EditorTest, RolesDecideWhatASaveMayChange) {
  const auto beto = entrar("beto");
  const auto eva = entrar("eva");
  // Opens the page as the person who will save, then posts only the fingerprint and the state. No
  // conflict can occur, so a refusal comes from the role.
  auto guardar = [&](const Quien& q, std::string_view clave, std::string_view estado) {
    const std::string huella = huella_de(get(q, "/_/e/note/" + std::string(clave)).cuerpo);
    return post(q, "/_/e/note/" + std::string(clave), "huella=" + huella + "&state=" + std::string(estado));
  };
  // An author opening a draft is offered draft and review only; on a published entry only that.
  const auto pagina = get(beto, "/_/e/note/uno").cuerpo;
  EXPECT_NE(pagina.find("<option value=review>"), std::string::npos);
  EXPECT_EQ(pagina.find("<option value=published"), std::string::npos);
  EXPECT_NE(get(beto, "/_/e/note/pub").cuerpo.find("<select name=state id=state><option value=published selected>"),
            std::string::npos);

  // Even with the state unchanged an author can't save a published entry. The page comes back with
  // the error on it.
  const auto r = guardar(beto, "pub", "published");
  EXPECT_EQ(r.estado, 403);
  EXPECT_NE(r.cuerpo.find("<p class=error>"), std::string::npos);
  // The draft itself is open to the author, but moving it to published isn't; review, on the next
  // line, is as far as an author can take it.
  EXPECT_EQ(guardar(beto, "uno", "published").estado, 403);
  EXPECT_EQ(guardar(beto, "uno", "review").estado, 303);
  EXPECT_EQ(tomllib("content/note/uno.md")["state"][1], "review");
  EXPECT_EQ(guardar(beto, "uno", "nonsense").estado, 303);  // keeps the current state
  EXPECT_EQ(tomllib("content/note/uno.md")["state"][1], "review");
  EXPECT_EQ(guardar(eva, "pub", "archived").estado, 303);
  EXPECT_EQ(tomllib("content/note/pub.md")["state"][1], "archived");

  // Unknown or malformed targets are bare statuses.
  EXPECT_EQ(post(eva, "/_/e/note/nada").estado, 404);
  EXPECT_EQ(post(eva, "/_/e/nope/uno").estado, 404);
  // Keys are lower case, so this one is simply not found, even though an entry "uno" exists.
  EXPECT_EQ(post(eva, "/_/e/note/UNO").estado, 404);
  EXPECT_EQ(get(eva, "/_/e/note/nada").estado, 404);
}

TEST_F(EditorTest, ConflictsWriteNothingAndShowBothTexts) {
  const auto ana = entrar("ana");
  // Taken before the other person's write below, which makes it stale.
  const std::string huella = huella_de(get(ana, "/_/e/note/uno").cuerpo);
  // Someone else changes the file: the stale fingerprint is refused, both texts escaped.
  tmp_.escribir("site/content/note/uno.md", "+++\nslug = \"uno\"\ntitle = \"<b>suyo</b>\"\nstate = \"draft\"\n+++\n");
  // The rival text as stored, kept to prove that the refused save didn't touch it.
  const std::string suyo = leer("content/note/uno.md");
  auto r = post(ana, "/_/e/note/uno", "huella=" + huella + "&f.title=%3Ci%3Emio%3C%2Fi%3E");
  EXPECT_EQ(r.estado, 409);
  EXPECT_EQ(leer("content/note/uno.md"), suyo);
  EXPECT_NE(r.cuerpo.find("<div class=base>+++\nslug = &quot;uno&quot;\ntitle = &quot;&lt;b&gt;suyo"), std::string::npos)
      << r.cuerpo;
  // The sent title is shown as TOML, the form in which it would have been saved, with its tags
  // escaped.
  EXPECT_NE(r.cuerpo.find("title = &quot;&lt;i&gt;mio&lt;/i&gt;&quot;"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("<b>suyo"), std::string::npos);
  // The read-only pane of what was sent is named as such, not as the save button.
  EXPECT_NE(r.cuerpo.find("<textarea readonly aria-label=\"Your version (not saved)\">"), std::string::npos);
  // The form under it carries the file as it is now.
  EXPECT_NE(r.cuerpo.find("name=huella value=\"" + *pelmo_core::carpeta::huella_archivo(sitio() / "content/note/uno.md")),
            std::string::npos);

  // An editor opened on a missing translation: someone creates it meanwhile.
  const std::string vacia = huella_de(get(ana, "/_/e/note/uno?lang=en").cuerpo);
  // No file yet, so the fingerprint is empty. The post below sends that empty value once the file
  // exists and has to be refused.
  EXPECT_EQ(vacia, "");
  tmp_.escribir("site/content/note/uno.en.md", "+++\nslug = \"one\"\n+++\ntheirs\n");
  r = post(ana, "/_/e/note/uno?lang=en", "huella=&body=mine");
  EXPECT_EQ(r.estado, 409);
  EXPECT_EQ(leer("content/note/uno.en.md"), "+++\nslug = \"one\"\n+++\ntheirs\n");

  // Two tabs on one entry: the first save wins, the second sees the conflict.
  const std::string h = huella_de(get(ana, "/_/e/note/uno").cuerpo);
  EXPECT_EQ(post(ana, "/_/e/note/uno", "huella=" + h + "&body=uno").estado, 303);
  EXPECT_EQ(post(ana, "/_/e/note/uno", "huella=" + h + "&body=dos").estado, 409);
  // The body of the second tab must not have been written.
  EXPECT_TRUE(leer("content/note/uno.md").ends_with("+++\nuno"));
}

TEST_F(EditorTest, TheEditorPageKeepsHostileTextsAsTextAndNamesEveryControl) {
  tmp_.escribir("site/content/note/mal.md",
                "+++\nslug = \"mal\"\ntitle = '\"><img src=x onerror=alert(1)>'\nok = 'True'\nstate = \"draft\"\n+++\n"
                "</textarea><script>alert(1)</script>\n");
  const auto ana = entrar("ana");
  const auto r = get(ana, "/_/e/note/mal");
  ASSERT_EQ(r.estado, 200);
  // The title tries to close its attribute, and the body tries to close its textarea. Neither tag
  // may appear raw; the two checks further down find both as escaped text, so nothing was cut from
  // what the person wrote.
  EXPECT_EQ(r.cuerpo.find("<img"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find("<script>alert"), std::string::npos);
  EXPECT_NE(r.cuerpo.find("value=\"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;\""), std::string::npos);
  EXPECT_NE(r.cuerpo.find("&lt;/textarea&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(r.cuerpo.find(" checked"), std::string::npos);  // the string 'True' is no boolean
  EXPECT_NE(get(ana, "/_/e/note/uno").cuerpo.find("name=\"f.ok\" id=\"f.ok\" checked"), std::string::npos);
  // Every control of the form carries an id that a label names.
  std::smatch m;
  // Consumed match by match. The label lookups search the full page instead, because a label comes
  // before its control and would already be cut from this copy.
  std::string resto = r.cuerpo;
  int controles = 0;
  // Inputs count only when they are text or checkbox, so hidden ones need no label. The second
  // group is the id, whether quoted or not.
  const std::regex control("<(input type=(?:text|checkbox)[^>]*|textarea[^>]*|select[^>]*) id=\"?([^\" >]+)");
  while (std::regex_search(resto, m, control)) {
    ++controles;
    const std::string id = m[2];
    // Accepts both spellings of the attribute, since ids such as "f.ok" are written with quotes
    // and "slug" without.
    EXPECT_TRUE(r.cuerpo.find("<label for=" + id + ">") != std::string::npos ||
                r.cuerpo.find("<label for=\"" + id + "\">") != std::string::npos)
        << id;
    resto = m.suffix();
  }
  EXPECT_EQ(controles, 12);  // slug, nine fields, state, body

  // A translation shows only translatable fields, the base body beside its own, no state.
  const auto en = get(ana, "/_/e/note/uno?lang=en").cuerpo;
  EXPECT_EQ(en.find("f.interno"), std::string::npos);
  EXPECT_EQ(en.find("name=state"), std::string::npos);
  EXPECT_NE(en.find("<div class=base><strong>Base version (es)</strong>\nCuerpo\n</div>"), std::string::npos) << en;
  // The translation has no file yet, so its slug field starts out with the base slug.
  EXPECT_NE(en.find("name=slug id=slug value=\"uno\""), std::string::npos);
  // An undeclared language opens the base version, recognisable by the state selector that
  // translations lack.
  EXPECT_NE(get(ana, "/_/e/note/uno?lang=xx").cuerpo.find("name=state"), std::string::npos);
}

TEST_F(EditorTest, NewEntries) {
  const auto beto = entrar("beto");
  EXPECT_NE(get(beto, "/_/new").cuerpo.find("<select name=type id=type><option>note</option></select>"), std::string::npos);
  const std::string malo = forma::esc("That name is not valid: only a-z, 0-9, - and _");
  // An upper-case letter, a key of 121 characters, an undeclared type and an empty key: all four
  // get the same message and none gets a redirect.
  for (const std::string& campos : std::vector<std::string>{"type=note&key=Post-1", "type=note&key=" + std::string(121, 'a'),
                                    "type=nope&key=hola", "type=note&key="}) {
    const auto r = post(beto, "/_/new", campos);
    EXPECT_EQ(r.estado, 200) << campos;
    EXPECT_NE(r.cuerpo.find("<p class=error>" + malo + "</p>"), std::string::npos) << campos;
  }
  // 120 characters is the longest key accepted, one less than the refused row above.
  const std::string larga(120, 'k');
  auto r = post(beto, "/_/new", "type=note&key=" + larga);
  ASSERT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/e/note/" + larga + "?done=created&what=" + forma::codificar("note/" + larga));
  // The slug starts out equal to the key and the state is draft; no other field is written.
  EXPECT_EQ(leer("content/note/" + larga + ".md"), "+++\nslug = \"" + larga + "\"\nstate = \"draft\"\n+++\n");
  // Read by the core library as well, to show that the minimal file makes a complete entry.
  auto leido = pelmo_core::carpeta::leer(sitio());
  ASSERT_TRUE(leido);
  bool hallada = false;
  for (const auto& e : leido->proyecto.entradas)
    if (e.clave == larga) {
      hallada = true;
      EXPECT_EQ(e.estado, pelmo_core::modelo::Estado::Borrador);
      EXPECT_EQ(e.version("es")->slug, larga);
    }
  EXPECT_TRUE(hallada);
  r = post(beto, "/_/new", "type=note&key=" + larga);
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<p class=error>Already exists</p>"), std::string::npos);

  // Fifty creations of one key at once: one file, one success.
  std::atomic<int> hechas = 0, existentes = 0;
  std::vector<std::thread> hilos;
  for (int i = 0; i < 50; ++i)
    hilos.emplace_back([&] {
      // `beto` is only read and post builds its own request, so the threads can share them.
      const auto x = post(beto, "/_/new", "type=note&key=carrera");
      if (x.estado == 303) ++hechas;
      else if (x.cuerpo.find("Already exists") != std::string::npos) ++existentes;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(hechas, 1);
  // Together with the single success this accounts for all fifty, so no request got an unexpected
  // answer.
  EXPECT_EQ(existentes, 49);
  int archivos = 0;
  // Matches by prefix and not by exact name, so a leftover file named after the key would be
  // counted as well.
  for (const auto& e : fs::directory_iterator(sitio() / "content/note"))
    if (e.path().filename().string().starts_with("carrera")) ++archivos;
  EXPECT_EQ(archivos, 1);
}

TEST_F(EditorTest, TranslationMarks) {
  const auto ana = entrar("ana");
  const auto beto = entrar("beto");
  tmp_.escribir("site/content/note/uno.en.md",
                "+++\nslug = \"one\"\ntranslated_from = \"0000000000000000\"\nassisted = \"claude-cli/x\"\n+++\nOne\n");
  tmp_.escribir("site/content/note/pub.en.md", "+++\nslug = \"pub\"\ntranslated_from = \"0\"\n+++\nx\n");
  auto pagina = get(ana, "/_/e/note/uno?lang=en").cuerpo;
  // Both buttons appear because the file written above has a translated_from that doesn't match
  // its base and also carries a machine's mark.
  EXPECT_NE(pagina.find("action=\"/_/e/note/uno/current?lang=en\""), std::string::npos);
  EXPECT_NE(pagina.find("action=\"/_/e/note/uno/reviewed?lang=en\""), std::string::npos);
  // The author sees no review button, and the direct post further down gets 403: hiding it isn't
  // the only barrier.
  EXPECT_EQ(get(beto, "/_/e/note/uno?lang=en").cuerpo.find("/reviewed?"), std::string::npos);

  // The base language can't be up to date with itself, so it gets 403 with an empty body. An
  // undeclared language gets 404.
  EXPECT_EQ(post(ana, "/_/e/note/uno/current?lang=es").estado, 403);
  EXPECT_EQ(post(ana, "/_/e/note/uno/current?lang=es").cuerpo, "");
  EXPECT_EQ(post(ana, "/_/e/note/uno/current?lang=fr").estado, 404);
  // The translation follows the state of its entry: this one is published, so the author can't
  // mark it.
  EXPECT_EQ(post(beto, "/_/e/note/pub/current?lang=en").estado, 403);
  const auto prohibida = post(beto, "/_/e/note/uno/reviewed?lang=en");
  EXPECT_EQ(prohibida.estado, 403);
  EXPECT_NE(prohibida.cuerpo.find("<p class=error>You are not allowed to do this</p>"), std::string::npos);

  // An author may mark a draft's translation current; it stays current until the base changes.
  auto r = post(beto, "/_/e/note/uno/current?lang=en");
  EXPECT_EQ(r.estado, 303);
  EXPECT_EQ(r.cabecera("location"), "/_/e/note/uno?lang=en&done=current");
  // Reads the folder again on each call, so it judges the files and not the panel's memory. If
  // "uno" weren't found it would return true, and the first check below would fail rather than
  // pass by accident.
  auto vieja = [&] {
    auto l = pelmo_core::carpeta::leer(sitio());
    for (const auto& e : l->proyecto.entradas)
      if (e.clave == "uno") return pelmo_core::validar::vieja(e, l->proyecto.sitio, "en");
    return true;
  };
  EXPECT_FALSE(vieja());
  // Once the version is current, the button that marks it so is no longer offered.
  EXPECT_EQ(get(ana, "/_/e/note/uno?lang=en").cuerpo.find("/current?"), std::string::npos);
  // Being current and being reviewed are separate marks, so setting the first leaves the machine's
  // in place.
  EXPECT_EQ(tomllib("content/note/uno.en.md")["assisted"][1], "claude-cli/x");
  const std::string h = huella_de(get(ana, "/_/e/note/uno").cuerpo);
  // Changes the base title and body, which alters the fingerprint that the translation recorded.
  ASSERT_EQ(post(ana, "/_/e/note/uno", "huella=" + h + "&f.title=Otro&body=Cambiado").estado, 303);
  EXPECT_TRUE(vieja());

  // Reviewed clears the machine's mark; nothing to clear writes nothing.
  EXPECT_EQ(post(ana, "/_/e/note/uno/reviewed?lang=en").estado, 303);
  EXPECT_FALSE(tomllib("content/note/uno.en.md").contains("assisted"));
  // Compared byte by byte below: a second review answers with a redirect like the first but must
  // leave the file identical.
  const std::string antes = leer("content/note/uno.en.md");
  EXPECT_EQ(post(ana, "/_/e/note/uno/reviewed?lang=en").estado, 303);
  EXPECT_EQ(leer("content/note/uno.en.md"), antes);
  // On a base-language file the entry's state stays.
  tmp_.escribir("site/content/note/pub.md", "+++\nslug = \"pub\"\nassisted = \"m\"\nstate = \"published\"\n+++\nx\n");
  EXPECT_EQ(post(ana, "/_/e/note/pub/reviewed?lang=es").estado, 303);
  const auto j = tomllib("content/note/pub.md");
  EXPECT_EQ(j["state"][1], "published");
  EXPECT_FALSE(j.contains("assisted"));
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

TEST(Traducir, SlugsFromTitles) {
  // Accented vowels, ñ and ü lose their marks, but "Ç" isn't converted: it counts as a separator,
  // and the hyphen it would leave at the front is removed. Greek letters and the stray byte are
  // separators as well. With no usable letter left, the fallback key is the slug. The last title
  // is written as two literals because "\xffb" would be read as one longer hex escape.
  for (const auto& [titulo, slug] : std::vector<std::pair<std::string, std::string>>{
           {"¿Qué tal, señor?", "que-tal-senor"},
           {"Ça va", "a-va"},
           {"!!!", "clave"},
           {"", "clave"},
           {"ÁÉÍÓÚ Ñandú Über", "aeiou-nandu-uber"},
           {"ΑΒΓ x", "x"},
           {"a\xff"
            "b",
            "a-b"},
       })
    EXPECT_EQ(traducir::slug_de(titulo, "clave"), slug) << titulo;
  // 8 characters and 92 make 100. After the cut at 60 there remain "palabra-" and 52 of the x's.
  const std::string cien = "palabra " + std::string(92, 'x');
  const auto s = traducir::slug_de(cien, "k");
  EXPECT_EQ(s.size(), 60u);
  EXPECT_EQ(s, "palabra-" + std::string(52, 'x'));
  // The cut comes last: 59 letters and the hyphen fill the 60 places, the "b" is lost, and the
  // slug ends in a hyphen. Only the front is sure to be free of one.
  EXPECT_EQ(traducir::slug_de(std::string(59, 'a') + " b", "k"), std::string(59, 'a') + "-");
}

TEST(Traducir, ReadingTheReply) {
  using C = traducir::MalaRespuesta::Clase;
  // The keys that were sent are the ones a reply must bring back.
  const traducir::Textos enviados = {{"body", "Hola"}, {"title", "Título"}};
  // The space before "Hello" is part of the expected text: values are kept as the model wrote
  // them.
  const traducir::Textos bien = {{"body", " Hello"}, {"title", "Title"}};
  struct Caso {
    std::string texto;
    std::optional<C> mala;
    std::string detalle;
  };
  // Good replies may have an extra key, which is dropped, and may sit in code fences or between
  // sentences. "} {" has both braces but in the wrong order, so it counts as holding no JSON. A
  // repeated key makes the reply unreadable instead of letting one value win. A text that is
  // missing, blank or not a string is reported as missing, under its key.
  for (const Caso& c : std::vector<Caso>{
           {R"({"title":"Title","body":" Hello","extra":1})", {}, ""},
           {"```json\n{\"title\":\"Title\",\"body\":\" Hello\"}\n```\n```", {}, ""},
           {"```\n{\"title\":\"Title\",\"body\":\" Hello\"}```", {}, ""},
           {"Here it is: {\"title\":\"Title\",\"body\":\" Hello\"} Enjoy.", {}, ""},
           {"no json at all", C::SinJson, ""},
           {"} {", C::SinJson, ""},
           {"{\"title\": }", C::JsonIlegible, ""},
           {R"({"title":"Title","title":"Otra","body":"x"})", C::JsonIlegible, ""},
           {R"({"body":" Hello"})", C::Falta, "title"},
           {R"({"body":"x","title":"   "})", C::Falta, "title"},
           {R"({"body":"x","title":7})", C::Falta, "title"},
       }) {
    const auto r = traducir::respuesta(c.texto, enviados);
    if (!c.mala) {
      ASSERT_TRUE(r) << c.texto;
      EXPECT_EQ(*r, bien);
    } else {
      ASSERT_FALSE(r) << c.texto;
      EXPECT_EQ(r.error().clase, *c.mala) << c.texto;
      if (!c.detalle.empty()) {
        EXPECT_EQ(r.error().detalle, c.detalle);
      }
    }
  }
  // Checked apart from the table because the detail holds more than this phrase and can't be
  // compared whole.
  const auto doble = traducir::respuesta(R"({"title":"a","title":"b","body":"c"})", enviados);
  EXPECT_NE(doble.error().detalle.find("duplicate key"), std::string::npos) << doble.error().detalle;
}

// The translate action against a stand-in `claude` program that records its arguments and
// answers with the text of the file `reply` beside it (or fails when `falla` is there).
class TraducirTest : public EditorTest {
 protected:
  // The base set-up runs first for the accounts and the site; its panel is then replaced by one
  // that has a translator.
  void SetUp() override {
    EditorTest::SetUp();
    // Files beside the script act as switches. "lento" writes the process number under a temporary
    // name and renames it, so a reader never finds it half written, and exec keeps that number for
    // the sleep. "antes" overwrites the translation while the call is in progress. Arguments are
    // stored with a zero byte after each, because the prompts contain newlines.
    guion_ = tmp_.escribir("bin/claude",
                           "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\0' \"$@\" > \"$d/args\"\n"
                           "if [ -e \"$d/falla\" ]; then echo ' sin saldo ' >&2; exit 2; fi\n"
                           "if [ -e \"$d/lento\" ]; then echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"; exec sleep 60; fi\n"
                           "if [ -e \"$d/antes\" ]; then cp \"$d/antes\" \"$d/../site/content/note/uno.en.md\"; fi\n"
                           "python3 -c 'import json,sys;print(json.dumps({\"result\":open(sys.argv[1]).read()}))' "
                           "\"$d/reply\"\n");
    ::chmod(guion_.c_str(), 0755);
    fabel_llm_claude_cli::ClaudeCliClient c;
    c.programa = guion_.string();
    auto cfg = Config::nueva(sitio(), tmp_.ruta() / "users.toml", "site");
    cfg.traductor = traducir::Traductor{"claude-cli/claude-cli", std::make_shared<fabel_llm_claude_cli::ClaudeCliClient>(c)};
    panel_ = Panel::nuevo(std::move(cfg));
    // Only the title and the body should reach the model: "resumen" is blank, "interno" is
    // untranslatable and "cuando" isn't a text field.
    tmp_.escribir("site/content/note/uno.md",
                  "+++\nslug = \"uno\"\ntitle = \"¿Qué tal, señor?\"\nresumen = \"  \"\ninterno = \"no\"\n"
                  "cuando = \"2024\"\nstate = \"draft\"\n+++\nHola «mundo»\n");
  }
  void responder(std::string_view texto) { tmp_.escribir("bin/reply", std::string(texto)); }
  std::vector<std::string> argumentos() const {
    std::vector<std::string> v;
    std::string todo = base::prueba::leer_todo(tmp_.ruta() / "bin/args");
    // Each stored argument ends in a zero byte, so the search finds one for every start position
    // and an empty argument is kept as an empty string.
    for (std::size_t i = 0; i < todo.size();) {
      const auto f = todo.find('\0', i);
      v.push_back(todo.substr(i, f - i));
      i = f + 1;
    }
    return v;
  }
  // Gives the value after an option. The placeholder also covers an option that comes last with
  // nothing after it.
  std::string despues_de(std::string_view opcion) const {
    const auto a = argumentos();
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == opcion) return a[i + 1];
    return "(none)";
  }
  fs::path guion_;
};

TEST_F(TraducirTest, TranslatesIntoAMachineMarkedVersion) {
  const auto ana = entrar("ana");
  // The button is offered on a missing version.
  EXPECT_NE(get(ana, "/_/e/note/uno?lang=en").cuerpo.find("Translate with claude-cli/claude-cli"), std::string::npos);
  // The reply is fenced as models often do, so the whole path is tried and not just the parser.
  responder("```json\n{\"title\": \"How are you, sir?\", \"body\": \"Hello «world»\\n\"}\n```");
  auto r = post(ana, "/_/e/note/uno/translate?lang=en");
  ASSERT_EQ(r.estado, 303) << r.cuerpo;
  EXPECT_EQ(r.cabecera("location"), "/_/e/note/uno?lang=en&saved=1");

  const std::string sistema = despues_de("--system-prompt");
  EXPECT_NE(sistema.find("del idioma «es» al idioma «en»"), std::string::npos) << sistema;
  // The expected prompt is built by Python: two-space indent, non-ASCII letters left as they are,
  // and the keys in the order body, title. It is compared byte by byte with what the program
  // received.
  tmp_.escribir("textos.json", R"({"body": "Hola «mundo»\n", "title": "¿Qué tal, señor?"})");
  const auto esperado = salida("python3 -c 'import json,sys;sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
                               "indent=2, ensure_ascii=False))' " +
                               (tmp_.ruta() / "textos.json").string());
  ASSERT_TRUE(esperado);
  EXPECT_EQ(despues_de("-p"), *esperado);

  const auto j = tomllib("content/note/uno.en.md");
  // The slug comes from the translated title, not from the base slug.
  EXPECT_EQ(j["slug"][1], "how-are-you-sir");
  EXPECT_EQ(j["title"][1], "How are you, sir?");
  // The mark is the translator's configured name. It tells a machine's version from a person's and
  // decides below whether translating again is allowed.
  EXPECT_EQ(j["assisted"][1], "claude-cli/claude-cli");
  // The state belongs to the base file. The untranslatable field and the blank one aren't copied
  // into the translation either.
  EXPECT_FALSE(j.contains("state"));
  EXPECT_FALSE(j.contains("interno"));
  EXPECT_FALSE(j.contains("resumen"));
  EXPECT_TRUE(leer("content/note/uno.en.md").ends_with("+++\nHello «world»\n"));
  auto l = pelmo_core::carpeta::leer(sitio());
  for (const auto& e : l->proyecto.entradas)
    if (e.clave == "uno") {
      // The new file has recorded the current base, so it doesn't count as outdated.
      EXPECT_FALSE(pelmo_core::validar::vieja(e, l->proyecto.sitio, "en"));
    }

  // Again with the machine's version in place; then reviewed, after which a person's stays.
  auto pagina = get(ana, "/_/e/note/uno?lang=en").cuerpo;
  EXPECT_NE(pagina.find("Translate again with claude-cli/claude-cli"), std::string::npos);
  responder(R"({"title": "Hi", "body": "Hi"})");
  ASSERT_EQ(post(ana, "/_/e/note/uno/translate?lang=en").estado, 303);
  // The machine's mark was still there, so the version was overwritten, slug included.
  EXPECT_EQ(tomllib("content/note/uno.en.md")["slug"][1], "hi");
  ASSERT_EQ(post(ana, "/_/e/note/uno/reviewed?lang=en").estado, 303);
  const std::string revisada = leer("content/note/uno.en.md");
  // The script writes this file whenever it runs. With it removed, its absence after the next
  // request proves that the program never started.
  fs::remove(tmp_.ruta() / "bin/args");
  r = post(ana, "/_/e/note/uno/translate?lang=en");
  EXPECT_EQ(r.estado, 422);
  EXPECT_NE(r.cuerpo.find(forma::esc("A person wrote this translation")), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "bin/args"));  // the model was not called
  EXPECT_EQ(leer("content/note/uno.en.md"), revisada);
  // The button is withdrawn too, now that the version counts as a person's.
  EXPECT_EQ(get(ana, "/_/e/note/uno?lang=en").cuerpo.find("/translate?"), std::string::npos);
}

// The client leaves once the model runs: the call is dropped, the model's process ended and
// reaped, and nothing is written.
TEST_F(TraducirTest, AClientThatLeavesDropsTheCall) {
  const auto ana = entrar("ana");
  tmp_.escribir("bin/lento", "");
  const fs::path pid = tmp_.ruta() / "bin/pid";
  // Built by hand because the fixture's post has no place for the callback set below.
  Peticion q{"POST", "/_/e/note/uno/translate?lang=en",
             {{"cookie", ana.cookie}, {"content-type", "application/x-www-form-urlencoded"}, {"accept-language", "en-US"}},
             "csrf=" + ana.csrf};
  // Reports the client gone as soon as the number file exists, which means that the model's
  // process is already running and not still to be started.
  q.cliente_se_fue = [&] { return fs::exists(pid); };
  const auto r = Panel::atender(panel_, std::move(q), *keldo_core::red::Ip::leer("192.0.2.1"));
  EXPECT_EQ(r.estado, 499);
  const pid_t modelo = std::stoi(base::prueba::leer_todo(pid));
  // Signal 0 delivers nothing and only asks whether the process exists. A process that ended but
  // wasn't reaped would still be found, so this failure shows that both were done.
  EXPECT_NE(::kill(modelo, 0), 0);
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "site/content/note/uno.en.md"));
}

TEST_F(TraducirTest, RefusalsAndFailures) {
  const auto ana = entrar("ana");
  const auto beto = entrar("beto");
  // The base language, an undeclared one and none at all are equally bad requests here, unlike the
  // marks, where the first two get 403 and 404.
  EXPECT_EQ(post(ana, "/_/e/note/uno/translate?lang=es").estado, 400);
  EXPECT_EQ(post(ana, "/_/e/note/uno/translate?lang=fr").estado, 400);
  EXPECT_EQ(post(ana, "/_/e/note/uno/translate").estado, 400);
  EXPECT_EQ(post(ana, "/_/e/note/nada/translate?lang=en").estado, 404);
  EXPECT_EQ(post(beto, "/_/e/note/pub/translate?lang=en").estado, 403);

  struct Caso {
    std::string respuesta;
    // A part of the message as a person reads it; it is escaped before it is looked for in the
    // page.
    std::string aviso;
  };
  for (const Caso& c : std::vector<Caso>{
           {"I cannot do that.", "the model did not return a JSON object"},
           {"Sure! {\"title\": \"x\",} bye", "the model's JSON cannot be read ("},
           {R"({"title": "a", "title": "b", "body": "c"})", "duplicate key"},
           {R"({"body": "Hello"})", "the model did not return “title”"},
           {R"({"body": "Hello", "title": "  "})", "the model did not return “title”"},
       }) {
    responder(c.respuesta);
    const auto r = post(ana, "/_/e/note/uno/translate?lang=en");
    EXPECT_EQ(r.estado, 422) << c.respuesta;
    EXPECT_NE(r.cuerpo.find("<p class=error>The translation failed: "), std::string::npos) << r.cuerpo;
    EXPECT_NE(r.cuerpo.find(forma::esc(c.aviso)), std::string::npos) << c.respuesta << r.cuerpo;
    // No failure leaves a file behind, so each row starts from the same missing translation.
    EXPECT_FALSE(fs::exists(sitio() / "content/note/uno.en.md"));
  }
  tmp_.escribir("bin/falla", "");
  auto r = post(ana, "/_/e/note/uno/translate?lang=en");
  EXPECT_EQ(r.estado, 422);
  // What the program wrote to its error output reaches the person, here as the reason for the
  // failure.
  EXPECT_NE(r.cuerpo.find("sin saldo"), std::string::npos) << r.cuerpo;
  fs::remove(tmp_.ruta() / "bin/falla");

  // Someone writes the file while the model works: their change stays.
  responder(R"({"title": "Hi", "body": "Hi"})");
  // The script copies this over the translation before it answers. The text has a machine's mark
  // of its own, so the mark isn't what saves it: the file changed during the call, and that is
  // enough to refuse.
  tmp_.escribir("bin/antes", "+++\nslug = \"suyo\"\nassisted = \"m\"\n+++\nsuyo\n");
  r = post(ana, "/_/e/note/uno/translate?lang=en");
  EXPECT_EQ(r.estado, 422);
  EXPECT_NE(r.cuerpo.find("Someone saved this file"), std::string::npos);
  EXPECT_EQ(leer("content/note/uno.en.md"), "+++\nslug = \"suyo\"\nassisted = \"m\"\n+++\nsuyo\n");

  // Nothing translatable: a blank body and no text fields.
  tmp_.escribir("site/content/note/uno.md", "+++\nslug = \"uno\"\nn = 3\nstate = \"draft\"\n+++\n \n");
  // Removes the version left by the case above, so that the empty base is the only thing left to
  // refuse.
  fs::remove(sitio() / "content/note/uno.en.md");
  r = post(ana, "/_/e/note/uno/translate?lang=en");
  EXPECT_EQ(r.estado, 422);
  EXPECT_NE(r.cuerpo.find(forma::esc("There's nothing to translate")), std::string::npos);
}

// The plain fixture configures no translator, so the address answers with the not-found page and
// the editor offers no button.
TEST_F(EditorTest, TranslateWithoutATranslatorIsNotFound) {
  const auto ana = entrar("ana");
  const auto r = post(ana, "/_/e/note/uno/translate?lang=en");
  EXPECT_EQ(r.estado, 404);
  EXPECT_NE(r.cuerpo.find("<p>Not found</p>"), std::string::npos);
  EXPECT_EQ(get(ana, "/_/e/note/uno?lang=en").cuerpo.find("/translate?"), std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

TEST_F(EditorTest, TheHistoryPaneOnlyWithAHistory) {
  const auto ana = entrar("ana");
  EXPECT_EQ(get(ana, "/_/e/note/uno").cuerpo.find("class=historia"), std::string::npos);
  // A history that cannot be read: the pane with no rows, the page unaffected.
  auto cfg = Config::nueva(sitio(), tmp_.ruta() / "users.toml", "site");
  // The folder doesn't exist, which stands in for any history that can't be read.
  cfg.repo_historia = tmp_.ruta() / "no-history";
  panel_ = Panel::nuevo(std::move(cfg));
  // Signs in again, because the earlier session was opened on the panel that has just been
  // replaced.
  const auto r = get(entrar("ana"), "/_/e/note/uno");
  EXPECT_EQ(r.estado, 200);
  EXPECT_NE(r.cuerpo.find("<details class=historia><summary>History of this page (0 versions)</summary><p>No saved "
                          "versions of this page yet.</p></details>"),
            std::string::npos);
  // The form itself is still on the page, so a broken history doesn't stop anyone from editing.
  EXPECT_NE(r.cuerpo.find("name=huella"), std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

// Random bytes, and random mixes of the pieces a reply is made of: nothing crashes, a slug
// keeps its shape, a read reply holds exactly the sent keys.
TEST(Traducir, RandomInputs) {
  // A fixed seed, so a failing input comes up again on the next run.
  std::mt19937 azar(20261214);
  const std::vector<std::string> piezas = {"{", "}", "\"title\"", "\"body\"", ":", ",", "\"x\"", "```", "```json",
                                           " ", "\n", "\\", "\\u00e9", "ñ", "\xff", "[", "]", "null", "\"\""};
  const traducir::Textos enviados = {{"body", "b"}, {"title", "t"}};
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    // Between 0 and 39 pieces, so the empty text is tried as well.
    const int n = static_cast<int>(azar() % 40);
    for (int k = 0; k < n; ++k) {
      // Even rounds use random bytes, which are hardly ever JSON. Odd rounds combine fragments of
      // a reply and so reach deeper into the parser.
      if (i % 2 == 0) t += static_cast<char>(azar() % 256);
      else t += piezas[azar() % piezas.size()];
    }
    const std::string slug = traducir::slug_de(t, "k");
    ASSERT_FALSE(slug.empty());
    ASSERT_LE(slug.size(), 60u);
    // Only the front is checked, because the cut at 60 can leave a hyphen at the end.
    ASSERT_NE(slug.front(), '-') << t;
    for (const char c : slug) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << t;
    // Most inputs are refused, which is fine. When one is accepted it must hold the two sent keys
    // and nothing more.
    if (auto r = traducir::respuesta(t, enviados)) {
      ASSERT_EQ(r->size(), 2u);
      ASSERT_TRUE(r->contains("title") && r->contains("body"));
    }
    (void)traducir::pedido("es", "en", {{"body", t}});
  }
}

}  // namespace
}  // namespace pelmo_panel

namespace pelmo_panel {
namespace {

// A panel killed while it saves leaves the entry file whole: the old text or the new one.
TEST_F(EditorTest, AKillDuringSavesLeavesTheOldOrTheNewFile) {
  const auto ana = entrar("ana");
  // Each body is one letter repeated 20000 times, so a cut or mixed file is plain to see and a
  // write is long enough to be interrupted.
  const std::string a(20000, 'a'), b(20000, 'b');
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    // A ceiling only: the parent kills the child long before, and a child left alone would still
    // end.
    for (int i = 0; i < 200000; ++i) {
      // Goes through the whole page and post cycle, since each save needs the fingerprint left by
      // the one before.
      const std::string huella = huella_de(get(ana, "/_/e/note/uno").cuerpo);
      post(ana, "/_/e/note/uno", "huella=" + huella + "&body=" + (i % 2 ? a : b));
    }
    ::_exit(0);
  }
  // Let it write a few times, then kill it where it stands.
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int cambios = 0;
  std::string visto;
  // Stops after 30 different versions or at the 60-second limit, so a child that never saves fails
  // the check below instead of hanging the test.
  while (cambios < 30 && std::chrono::steady_clock::now() < fin) {
    // A failed read is skipped. The first digest seen counts as a change too, even if it is that
    // of the starting file.
    if (auto b3 = pelmo_core::carpeta::huella_archivo(sitio() / "content/note/uno.md"); b3 && *b3 != visto) {
      visto = *b3;
      ++cambios;
    }
  }
  ::kill(hijo, SIGKILL);
  // The child is reaped before the file is read, so no write can still be under way.
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  EXPECT_GE(cambios, 30);
  const std::string texto = leer("content/note/uno.md");
  // The starting text is no longer acceptable here: after 30 versions the file must hold one
  // complete body, whichever letter it is.
  EXPECT_TRUE(texto.ends_with("+++\n" + a) || texto.ends_with("+++\n" + b)) << texto.substr(0, 200);
  // The child's posts send no title and no checkbox, so its first save drops the title and turns
  // ok to false. The header then stays the same in every later version.
  EXPECT_TRUE(texto.starts_with("+++\nok = false\nslug = \"uno\"\nstate = \"draft\"\n+++\n")) << texto.substr(0, 200);
}

}  // namespace
}  // namespace pelmo_panel
