/*
 * Checks how the site file is read into a Sitio and what the site then answers about itself.
 * Broken fixture files must give an exact message, and good ones must fill in defaults and accept
 * the short positional forms. The later tests skip the reader, build a Sitio by hand and ask it
 * for language prefixes, media paths and types. The last one takes the host out of an address.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "pelmo_core/modelo.hpp"

namespace pelmo_core::modelo {
namespace {

const std::filesystem::path kFijos = std::filesystem::path(FIXTURES_DIR) / "pelmo-toml";

// Drops one closing newline first; otherwise the last line would be the empty text after it.
// "a\nb\n" gives "b".
std::string ultima_linea(const std::string& texto) {
  std::string_view t = texto;
  if (t.ends_with('\n')) t.remove_suffix(1);
  return std::string(t.substr(t.rfind('\n') == std::string_view::npos ? 0 : t.rfind('\n') + 1));
}

// Only the last line is compared, since a failure with a known place has a frame of position and
// quoted source above it. Each message must also end in a newline.
TEST(Sitio, EachBrokenSiteFileGivesTheReadersMessageLine) {
  struct Caso {
    const char* archivo;
    const char* mensaje;
  };
  const Caso casos[] = {
      {"sin-url.toml", "missing field `url`"},
      {"vacio.toml", "missing field `name`"},
      {"raw-html-texto.toml", "invalid type: string \"sí\", expected a boolean"},
      {"tipo-sin-template.toml", "missing field `template`"},
      {"tipo-sin-route-ni-template.toml", "missing field `route`"},
      {"per-page-negativo.toml", "invalid value: integer `-3`, expected usize"},
      {"kind-mayuscula.toml",
       "unknown variant `Text`, expected one of `text`, `long_text`, `html`, `date`, `tags`, `media`, `link`, "
       "`number`, `bool`, `choice`, `blocks`, `variants`"},
      {"kind-tabla-vacia.toml", "wanted exactly 1 element, found 0 elements"},
      {"kind-tabla-doble.toml", "wanted exactly 1 element, more than 1 element"},
      {"kind-numero.toml", "wanted string or table"},
      {"tipo-posicional-corto.toml", "invalid length 5, expected struct Tipo with 9 elements"},
      {"label-texto.toml", "invalid type: string \"Inicio\", expected a map"},
      {"feed-fecha.toml", "missing field `type`"},
      {"feed-texto.toml", "invalid type: string \"post\", expected struct Feed"},
      {"theme-numero.toml", "invalid type: integer `3`, expected struct Tema"},
      {"languages-texto.toml", "invalid type: string \"es\", expected a sequence"},
      {"description-flotante.toml", "invalid type: floating point `2.5`, expected a string"},
      {"required-texto.toml", "invalid type: string \"yes\", expected a boolean"},
      {"idioma-sin-code.toml", "missing field `code`"},
      {"items-flotante.toml", "invalid type: floating point `2.0`, expected usize"},
  };
  for (const Caso& c : casos) {
    auto s = Sitio::leer(prueba::leer(kFijos / c.archivo));
    ASSERT_FALSE(s.ok()) << c.archivo;
    EXPECT_EQ(ultima_linea(s.error()), c.mensaje) << c.archivo;
    EXPECT_TRUE(s.error().ends_with("\n")) << c.archivo;
  }
}

TEST(Sitio, PositionedErrorIsFramedWithLineAndCaret) {
  auto s = Sitio::leer(prueba::leer(kFijos / "raw-html-texto.toml"));
  ASSERT_FALSE(s.ok());
  // The text "raw_html = " takes 11 columns, so the value starts at 12. Four carets cover the
  // quoted "sí": characters are counted, not bytes, of which there are five.
  EXPECT_EQ(s.error(),
            "TOML parse error at line 3, column 12\n"
            "  |\n"
            "3 | raw_html = \"sí\"\n"
            "  |            ^^^^\n"
            "invalid type: string \"sí\", expected a boolean\n");
  // A syntax error keeps the parser's own message under the same framing.
  auto roto = Sitio::leer(prueba::leer(kFijos / "clave-repetida.toml"));
  ASSERT_FALSE(roto.ok());
  // The column and the rest are left open because that wording belongs to the TOML parser.
  EXPECT_TRUE(roto.error().starts_with("TOML parse error at line 3, column ")) << roto.error();
  // A missing top-level key points at the start of the file.
  auto sin_url = Sitio::leer(prueba::leer(kFijos / "sin-url.toml"));
  EXPECT_EQ(sin_url.error(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | name = \"Sitio\"\n"
            "  | ^\n"
            "missing field `url`\n");
}

// The appended key colour is unknown to the reader and must be ignored without an error.
TEST(Sitio, MinimalFileTakesTheDefaults) {
  auto s = Sitio::leer(prueba::leer(kFijos / "minimo.toml") + "colour = \"red\"\n");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->name, "Sitio");
  EXPECT_TRUE(s->types.empty());
  EXPECT_TRUE(s->menus.empty());
  // All of these are optional values: absent means unset, not an empty string or record.
  EXPECT_FALSE(s->feed || s->theme || s->shop || s->author || s->media_path || s->kind || s->root);
  EXPECT_TRUE(s->outputs.empty());
  EXPECT_EQ(s->description, "");
  EXPECT_FALSE(s->raw_html || s->semantic_search || s->newsletter);
  // The one switch here that is on when the file does not mention it.
  EXPECT_TRUE(s->responsive_images);
  ASSERT_EQ(s->languages.size(), 1u);
  EXPECT_FALSE(s->languages[0].required);
  EXPECT_FALSE(s->languages[0].prefix);
}

// A language may be an array in the order code, required, prefix, with the later places left out,
// as in ["es"]. A kind may be a plain word or a table with that word as its only key, as in {
// choice = {} }.
TEST(Sitio, RecordsReadTheirKeysDefaultsAndPositionalForm) {
  auto s = Sitio::leer(R"(name = "S"
url = "https://x.org"
languages = [["es"], ["en", true, "/en/"]]
[[types]]
name = "post"
route = "/blog/{slug}/"
template = "post"
fields = [{ name = "title", kind = "text", requird = true },
          { name = "kind", kind = { choice = {} }, options = ["a", "b"], translatable = false }]
[[types]]
name = "page"
route = "/{slug}/"
template = "page"
per_page = 0
dated = true
[menus]
main = [{ label = { es = "Bitácora", en = "Blog" }, to = "/blog/" }]
footer = [{ label = {}, to = "@about" }]
[feed]
type = "post"
)");
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->languages.size(), 2u);
  EXPECT_TRUE(s->languages[1].required);
  EXPECT_EQ(s->languages[1].prefix, "/en/");
  const Tipo& post = s->types[0];
  // 10 is the default for an absent key. The second type writes 0, which is kept as 0 and not
  // replaced by the default.
  EXPECT_EQ(post.per_page, 10u);
  EXPECT_FALSE(post.list || post.tag_route || post.list_template || post.dated);
  ASSERT_EQ(post.fields.size(), 2u);
  EXPECT_FALSE(post.fields[0].required);  // misspelt key: default kept, no message
  EXPECT_TRUE(post.fields[0].translatable);
  EXPECT_EQ(post.fields[1].kind, Clase::Opcion);
  EXPECT_FALSE(post.fields[1].translatable);
  EXPECT_EQ(post.fields[1].options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->types[1].per_page, 0u);
  EXPECT_TRUE(s->types[1].dated);
  ASSERT_EQ(s->menus.size(), 2u);
  // Menus are ordered by name, so footer comes first although the file declares main before it.
  EXPECT_EQ(s->menus.begin()->first, "footer");
  EXPECT_TRUE(s->menus.at("footer")[0].label.empty());
  EXPECT_EQ(s->menus.at("main")[0].label.at("es"), "Bitácora");
  ASSERT_TRUE(s->feed);
  // The feed gives only its type, so 20 items and no full text are defaults.
  EXPECT_EQ(s->feed->items, 20u);
  EXPECT_FALSE(s->feed->full_text);
}

Sitio sitio_con(std::vector<Idioma> idiomas) {
  Sitio s;
  s.languages = std::move(idiomas);
  return s;
}

// Without a prefix of its own, the first language gets an empty one and the others a slash and
// their code. Closing slashes are dropped, so "/fr//" gives "/fr" and "/" gives nothing, but a
// leading slash is not added: "en" stays "en". An undeclared language takes the prefix of the
// first one, which is "" in one site and "/es" in the other.
TEST(Sitio, LanguagePrefix) {
  Sitio s = sitio_con({{"es", false, std::nullopt}, {"en", false, std::nullopt}, {"qu", false, "/"}, {"fr", false, "/fr//"}});
  EXPECT_EQ(s.prefijo("es"), "");
  EXPECT_EQ(s.prefijo("en"), "/en");
  EXPECT_EQ(s.prefijo("qu"), "");
  EXPECT_EQ(s.prefijo("fr"), "/fr");
  EXPECT_EQ(s.prefijo("de"), "");
  Sitio con_base = sitio_con({{"es", false, "/es/"}, {"en", false, "en"}});
  EXPECT_EQ(con_base.prefijo("de"), "/es");
  EXPECT_EQ(con_base.prefijo("en"), "en");
}

// One site is changed step by step, so each check depends on the assignments above it.
TEST(Sitio, MediaPrefixAndFolders) {
  Sitio s = sitio_con({{"es", false, std::nullopt}});
  EXPECT_EQ(s.medios(), "/media");
  s.media_path = "/files/";
  EXPECT_EQ(s.medios(), "/files");
  // On a site that is not static, media_path changes the address only: files stay in the media
  // folder although the address is "/files".
  EXPECT_EQ(s.carpeta_medios("sitio"), std::filesystem::path("sitio/media"));
  s.media_path = "/";
  EXPECT_EQ(s.medios(), "");
  s.media_path = "media/";
  EXPECT_EQ(s.medios(), "media");

  EXPECT_EQ(s.raiz_estatica("sitio"), std::filesystem::path("sitio"));
  s.kind = "static";
  s.root = "public";
  s.media_path.reset();
  // On a static site the folder follows the address below the root: "/media" gives public/media,
  // and "/" gives public itself.
  EXPECT_EQ(s.carpeta_medios("sitio"), std::filesystem::path("sitio/public/media"));
  s.media_path = "/";
  EXPECT_EQ(s.carpeta_medios("sitio"), std::filesystem::path("sitio/public"));
  // The kind must match exactly, so a capital letter makes the site not static.
  s.kind = "Static";
  EXPECT_FALSE(s.estatico());
}

// Two types may share a name; the first declared wins. The match is case-sensitive, and a name not
// found gives null.
TEST(Sitio, TypeByNameIsTheFirstDeclared) {
  Sitio s;
  s.types = {Tipo{.name = "post", .route = "a"}, Tipo{.name = "post", .route = "b"}};
  ASSERT_TRUE(s.tipo("post"));
  EXPECT_EQ(s.tipo("post")->route, "a");
  EXPECT_EQ(s.tipo("Post"), nullptr);
}

// Scheme, port, path, the final dot of a name and the brackets around an IPv6 address are all
// dropped. An address without a scheme works too, and one inside a query is not mistaken for the
// host. Lower case reaches beyond ASCII: "ÁRBOL.pe" gives "árbol.pe".
TEST(Host, TakesTheLowerCaseHostOutOfAnAddress) {
  const std::pair<const char*, const char*> casos[] = {
      {"HTTPS://Ejemplo.ORG.:8080/a/b?x=1#f", "ejemplo.org"},
      {"http://[::1]:8080/", "::1"},
      {"ejemplo.org/blog", "ejemplo.org"},
      {"", ""},
      {"https://ÁRBOL.pe/", "árbol.pe"},
      {"http://a.org/x?u=http://b.org", "a.org"},
  };
  for (const auto& [entrada, host] : casos) EXPECT_EQ(host_de(entrada), host) << entrada;
}

}  // namespace
}  // namespace pelmo_core::modelo
