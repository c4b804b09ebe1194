// The editing pages' small pieces: the new-entry form, the upload refusal, the language file of
// an entry, the texts of a JSON array, the translated fields as front matter, and the media
// use counts.
#include <gtest/gtest.h>

#include "pedido_prueba.hpp"
#include "pelmo_panel/entradas.hpp"
#include "pelmo_panel/medios.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/traducir.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
namespace modelo = pelmo_core::modelo;

// Searches by plain text, so the expected fragments below depend on the exact attribute order and
// quoting of the pages.
bool contiene(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

TEST(FormNueva, TypesInTheFileOrderEscapedWithTiedLabels) {
  base::prueba::CarpetaTemporal tmp;
  // The types are out of alphabetical order, so sorted output would show, and one name holds `<`
  // and `&`, so missing escapes would show too.
  tmp.escribir("site/pelmo.toml",
               "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"es\"\n"
               "[[types]]\nname = \"zeta\"\nroute = \"/z/{slug}/\"\ntemplate = \"z\"\n"
               "[[types]]\nname = \"a<b&c\"\nroute = \"/a/{slug}/\"\ntemplate = \"a\"\n"
               "[[types]]\nname = \"medio\"\nroute = \"/m/{slug}/\"\ntemplate = \"m\"\n");
  auto p = prueba::panel(tmp, [](Config&) {});
  const auto r = prueba::get(*p, "/_/new");
  ASSERT_EQ(r.estado, 200) << r.cuerpo;
  EXPECT_TRUE(contiene(r.cuerpo, "<title>New entry · pelmo</title>"));
  // The long fragment pins the whole form at once: the session's token in the hidden field, each
  // label's `for` equal to the `id` of its control, and the key pattern offered to the browser.
  EXPECT_TRUE(contiene(r.cuerpo,
                       "<h1>New entry</h1><form method=post action=\"/_/new\"><input type=hidden name=csrf value=\"" +
                           std::string(64, 'a') +
                           "\"><label for=type>Type</label><select name=type id=type><option>zeta</option>"
                           "<option>a&lt;b&amp;c</option><option>medio</option></select><label for=key>Key (a-z, 0-9, "
                           "- and _)</label><input type=text name=key id=key pattern=\"[a-z0-9_\\-]+\" required><p>"
                           "<button>Create</button></p></form>"))
      << r.cuerpo;
  // No option is marked, so the browser preselects the first type of the file.
  EXPECT_FALSE(contiene(r.cuerpo, "selected"));
  // With a notice, escaped, under the heading.
  auth::Sesion s;
  // A different token from the 64 letters above. This call passes the session by hand, without
  // going through the request path that prueba::get uses.
  s.csrf = "t";
  Pedido pedido;
  pedido.idioma = "en-US";
  pedido.panel = p.get();
  EXPECT_TRUE(contiene(entradas::form_nueva(*p, pedido, s, "<mal>").cuerpo,
                       "<h1>New entry</h1><p class=error>&lt;mal&gt;</p><form"));

  // A folder that cannot be read: 500 with nothing in it.
  fs::remove(tmp / "site/pelmo.toml");
  // The panel built before the removal is reused, so a 500 here shows that the site file is read
  // on each request and not kept from the start.
  const auto roto = prueba::get(*p, "/_/new");
  EXPECT_EQ(roto.estado, 500);
  EXPECT_EQ(roto.cuerpo, "");
}

TEST(SubidaMal, JsonForScriptsAndTheMediaPageForPeople) {
  base::prueba::CarpetaTemporal tmp;
  prueba::sitio(tmp, "https://t.example");
  auto p = prueba::panel(tmp, [](Config&) {});
  Pedido pedido;
  pedido.metodo = "POST";
  pedido.ruta = "/_/media";
  pedido.idioma = "en-US";
  // The media page drawn at the end is for a signed-in person, so the request carries a session,
  // with a token of the usual 64-character length.
  pedido.sesion.emplace("t", auth::Sesion{"ana", auth::Rol::Autor, std::string(64, 'a'), {}, {}, 0});
  pedido.panel = p.get();
  // The presence of the `json` key decides the form of the answer, not its value: an empty one and
  // even `no` still get JSON.
  for (const std::string valor : {"1", "", "no"}) {
    pedido.consulta = {{"json", valor}};
    const auto r = medios::subida_mal(*p, pedido, "Demasiado <grande>");
    EXPECT_EQ(r.estado, 400) << valor;
    // The angle brackets stay as they are in JSON, where they have no meaning. Escaping them here
    // would show entities to whoever reads the message in a script.
    EXPECT_EQ(r.cuerpo, R"({"error":"Demasiado <grande>"})");
    EXPECT_EQ(r.cabecera("content-type"), "application/json; charset=utf-8");
  }
  // With the key gone the same refusal becomes the media page, answered with 200 because the page
  // itself is delivered, and the message is now escaped for HTML.
  pedido.consulta.clear();
  const auto pagina = medios::subida_mal(*p, pedido, "Demasiado <grande>");
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_TRUE(contiene(pagina.cuerpo, "<h1>Media</h1><p class=error>Demasiado &lt;grande&gt;</p><form")) << pagina.cuerpo;
}

TEST(ArchivoDeIdioma, ContentTypeKeyAndLanguage) {
  struct Caso {
    std::string_view tipo, clave, idioma, ruta;
  };
  // The path is composed from its parts alone: folder, type, then key and language joined by a
  // dot. The key keeps its hyphen and underscore.
  for (const Caso& c : std::initializer_list<Caso>{{"post", "hola", "en", "/s/content/post/hola.en.md"},
                                                   {"page", "a-b_1", "qu", "/s/content/page/a-b_1.qu.md"}}) {
    EXPECT_EQ(entradas::archivo_de_idioma("/s", c.tipo, c.clave, c.idioma), fs::path(c.ruta));
  }
}

TEST(TextosDe, StringsOfAnArrayInOrder) {
  struct Caso {
    std::string_view json;
    std::vector<std::string> textos;
  };
  // Elements that are not strings are skipped, and nested arrays and objects are not entered, so
  // `c` does not appear. An empty string is still a string and is kept. A value that is not an
  // array gives an empty list, even when it is a string or holds an array inside.
  for (const Caso& c : std::initializer_list<Caso>{{R"(["Inter", 3, "Lora"])", {"Inter", "Lora"}},
                                                   {R"([null, true, {"a": "b"}, ["c"], ""])", {""}},
                                                   {R"([])", {}},
                                                   {R"("Inter")", {}},
                                                   {R"({"families": ["Inter"]})", {}},
                                                   {"null", {}}}) {
    EXPECT_EQ(textos_de(nlohmann::json::parse(c.json)), c.textos) << c.json;
  }
}

TEST(CamposToml, OneStringPerFieldInKeyOrderUnchanged) {
  // Given as title, lede, body and expected back as body, lede, title. The quotes and the newline
  // must pass through raw: escaping belongs to the writing of the TOML, and doing it here too
  // would double it.
  const traducir::Textos campos = {{"title", "Hola \"mundo\"\n"}, {"lede", "a < b & c"}, {"body", ""}};
  const auto r = traducir::campos_toml(campos);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, "body");
  EXPECT_EQ(r[1].first, "lede");
  EXPECT_EQ(r[2].first, "title");
  // An empty translation stays as an empty string instead of being dropped, so the field is still
  // written.
  EXPECT_EQ(r[0].second, modelo::Valor(std::string()));
  EXPECT_EQ(r[1].second, modelo::Valor(std::string("a < b & c")));
  EXPECT_EQ(r[2].second, modelo::Valor(std::string("Hola \"mundo\"\n")));
  EXPECT_TRUE(traducir::campos_toml({}).empty());
}

TEST(UsosDeMedios, BodiesCountEveryMentionFieldsOnlyExistingFiles) {
  pelmo_core::carpeta::Proyecto proyecto;
  // The keys are names relative to the media folder, and a field's text is checked against them.
  proyecto.medios = {{"photo.jpg", "/s/media/photo.jpg"}, {"dir/b.png", "/s/media/dir/b.png"}};
  // Builds one language version, so that each case below shows only its language, body and fields.
  auto version = [](std::string idioma, std::string cuerpo, modelo::Tabla campos) {
    modelo::Version v;
    v.idioma = std::move(idioma);
    v.cuerpo = std::move(cuerpo);
    v.campos = std::move(campos);
    return v;
  };
  // The same photo in two languages counts twice, as each version is its own text. The missing PDF
  // is counted as well, because a mention in a body needs no file behind it.
  modelo::Entrada dos;
  dos.versiones.emplace("en", version("en", "![a](media/photo.jpg)", {}));
  dos.versiones.emplace("es", version("es", "![b](media/photo.jpg) [f](/media/falta.pdf)", {}));
  modelo::Entrada campos;
  // Fields hold free text, so a string counts only when it names a known file, with or without the
  // `media/` prefix. Numbers and booleans are passed over, and strings inside a list or a table
  // are not looked at.
  campos.versiones.emplace(
      "es", version("es", "",
                    {{"a", modelo::Valor(std::string("media/photo.jpg"))},
                     {"b", modelo::Valor(std::string("photo.jpg"))},
                     {"c", modelo::Valor(std::string("/media/photo.jpg"))},  // "media/photo.jpg" is no file
                     {"d", modelo::Valor(std::string("media/dir/b.png"))},
                     {"e", modelo::Valor(std::string("otra.pdf"))},  // no such file
                     {"f", modelo::Valor(std::int64_t{3})},
                     {"g", modelo::Valor(true)},
                     {"h", modelo::Valor(modelo::Lista{modelo::Valor(std::string("photo.jpg"))})},
                     {"i", modelo::Valor(modelo::Tabla{{"x", modelo::Valor(std::string("photo.jpg"))}})}}));
  proyecto.entradas = {dos, campos};
  // photo.jpg reaches 4 with two bodies plus fields `a` and `b`. Field `c` adds nothing, and
  // counting `h` and `i` would make it 6. dir/b.png has only field `d`, and falta.pdf only its
  // body mention.
  const std::map<std::string, std::uint64_t, std::less<>> esperado = {
      {"dir/b.png", 1}, {"falta.pdf", 1}, {"photo.jpg", 4}};
  EXPECT_EQ(medios::usos_de_medios(proyecto), esperado);
  EXPECT_TRUE(medios::usos_de_medios(pelmo_core::carpeta::Proyecto{}).empty());
}

}  // namespace
}  // namespace pelmo_panel
