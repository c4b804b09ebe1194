/*
 * Checks how font families are found in CSS and HTML, renamed in place, and moved from Google's
 * font service to copies inside the site. The early tests feed text straight to the scanners; the
 * later ones build a small site in a temporary folder, run one operation over it and read the
 * files back. Nothing goes over the network: downloads pass through a `Descargador` given by the
 * test, which also records what was asked for. Writes can be watched or refused through an
 * `AntesDeEscribir` hook. Several expectations depend on order, since files are handled by path
 * and tokens come in text order.
 */
#include "pelmo_espejo/tipografia.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/prueba.hpp"

namespace pelmo_espejo::tipografia {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;
using base::prueba::leer_todo;

// Made into std::string so that `+` can join the host with the literals around it.
const std::string kHoja = std::string(kHostHojas);
const std::string kFuente = std::string(kHostFuentes);

// name|role|first|font-face for each token
std::vector<std::string> leidos(const std::vector<Token>& v) {
  // The offsets are left out of this form; tests that care about them cut the source text with
  // `inicio` and `fin` instead.
  std::vector<std::string> r;
  for (const Token& k : v)
    r.push_back(k.nombre + "|" + std::string(texto(k.rol)) + (k.primera ? "|1" : "|0") + (k.en_font_face ? "|ff" : ""));
  return r;
}

// Among the cases: `var()` and other functions are skipped and do not use up first place, so in
// `var(--brand), Arial` it is Arial that leads. A custom property takes its role from its own
// name, since `:root` alone would give "other". Quoted names keep their inner spaces, unquoted
// ones have them collapsed. An unclosed quote runs to the end of the text and swallows the next
// rule.
TEST(Tokens, FontListsTheirItemsAndRoles) {
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> casos = {
      {"h1 { font-family: 'Playfair Display', Georgia, serif }",
       {"Playfair Display|titles|1", "Georgia|titles|0", "serif|titles|0"}},
      {"p{font-family: var(--brand), Arial}", {"Arial|text|1"}},
      {"a{FONT-FAMILY: Arial} b{xfont-family: X} c{transition:font-family: Y}", {"Arial|other|1"}},
      {"a{font-family: 'Open   Sans'; b: 1} c{font-family: Open   Sans}", {"Open   Sans|other|1", "Open Sans|other|1"}},
      {":root{--heading-font: Lora; --body-font: Lora; --brand-font: Lora; --font-heading: Lora; --x-font-family: K}",
       {"Lora|titles|1", "Lora|text|1", "Lora|other|1", "K|other|1"}},
      {"@media print { h1 { color: red } font-family: X }", {"X|other|1"}},
      {"/* headings */ h1 { font-family: X }", {"X|titles|1"}},
      {"@font-face { font-family: \"Casa\"; src: url(a.woff2) }", {"Casa|other|1|ff"}},
      {"font-family: X", {"X|other|1"}},
      {"a{font-family: 'A, B', \"\", f(x, y), C}", {"A, B|other|1", "C|other|0"}},
      {"a{font-family: 'sin cerrar; b{font-family: Z}", {"'sin cerrar; b{font-family: Z}|other|1"}},
      {"a{font-family :\tX}", {"X|other|1"}},
      {"a{font-family X}", {}},
  };
  // With no role given, each token's role comes from the selector or property around it.
  for (const auto& [css, esperado] : casos) EXPECT_EQ(leidos(tokens(css, std::nullopt)), esperado) << css;
  const std::string css = "a{font-family: 'Roboto' !important}";
  // A role passed in wins over the selector: `a` alone would give "other".
  const auto k = tokens(css, Rol::Texto);
  ASSERT_EQ(k.size(), 1u);
  // The range [inicio, fin) takes in the quotes but stops before the space and `!important`, so
  // replacing it leaves the rest of the declaration as it was.
  EXPECT_EQ(css.substr(k[0].inicio, k[0].fin - k[0].inicio), "'Roboto'");
  EXPECT_EQ(k[0].rol, Rol::Texto);
}

// A title word counts even in an ancestor (`.site-title a`), but a text one must be in the last
// part: `.card .text-muted` is text, `.text-block span` is not. In a comma list titles beat text,
// as in `BODY, H3`.
TEST(RolDeSelector, TitlesTextOrOther) {
  const std::vector<std::pair<std::string_view, Rol>> casos = {{".site-title a", Rol::Titulos},
                                                               {"h2::before", Rol::Titulos},
                                                               {"p.lead", Rol::Texto},
                                                               {"nav a", Rol::Otro},
                                                               {".card .text-muted", Rol::Texto},
                                                               {".text-block span", Rol::Otro},
                                                               {":root", Rol::Otro},
                                                               {"*", Rol::Otro},
                                                               {"BODY, H3", Rol::Titulos},
                                                               {"html", Rol::Texto},
                                                               {"ul > li + p", Rol::Texto},
                                                               {",", Rol::Otro}};
  for (const auto& [s, rol] : casos) EXPECT_EQ(rol_de_selector(s), rol) << s;
}

// The path's extension decides that the text is read as a page. A style attribute has no selector,
// so the tag name stands in for it: `H3` gives titles, `div` gives other.
TEST(TokensDe, StyleAttributesTakeTheirElementsRole) {
  const std::string p =
      "<style>h1{font-family:A}</style><p class=x style=\"font-family:B\"><H3 style='font-family:C'>"
      "<div style=\"font-family:D\"><body style=\"font-family:E\">";
  EXPECT_EQ(leidos(tokens_de("/i.html", p)),
            (std::vector<std::string>{"A|titles|1", "B|text|1", "C|titles|1", "D|other|1", "E|text|1"}));
  const auto k = tokens_de("/i.html", p);
  // Offsets count from the start of the page, not of the attribute, so they can be used directly
  // on the whole file.
  EXPECT_EQ(p.substr(k[1].inicio, k[1].fin - k[1].inicio), "B");
}

TEST(Nombres, GenericSystemKeysAndStyleFiles) {
  // Generic and system names match in any case but are not trimmed, so callers must pass them
  // without outer spaces.
  EXPECT_TRUE(generica("Serif"));
  EXPECT_TRUE(generica("SANS-SERIF"));
  EXPECT_FALSE(generica(" serif"));
  EXPECT_TRUE(de_sistema("ARIAL"));
  EXPECT_FALSE(de_sistema("Arial "));
  // Lowercasing is Unicode's, not ASCII's: É becomes é, ß stays, and İ becomes i followed by a
  // combining dot, so a key may hold more code points than its name.
  EXPECT_EQ(clave("ÉCOLE Straße İ"), "école straße i̇");
  // Extensions are compared with their case, so a file ending in .HTML or .CSS is passed over.
  EXPECT_FALSE(es_de_estilo("index.HTML"));
  EXPECT_TRUE(es_de_estilo("a.htm"));
  EXPECT_TRUE(es_hoja("https://" + kHoja + "/css2?family=A"));
  EXPECT_TRUE(es_hoja("https://" + kHoja + "/css?family=A"));
  EXPECT_FALSE(es_hoja("http://" + kHoja + "/css?family=A"));
  EXPECT_FALSE(es_hoja(kHoja + "/css?family=A"));
}

TEST(Familia, MainRole) {
  Familia f;
  EXPECT_EQ(f.rol(), Rol::Otro);
  f.roles = {{Rol::Otro, 4}};
  EXPECT_EQ(f.rol(), Rol::Otro);
  // At 2 to 2 titles win; below, 3 against 1 gives text. No roles at all counts as other.
  f.roles = {{Rol::Titulos, 2}, {Rol::Texto, 2}};
  EXPECT_EQ(f.rol(), Rol::Titulos);
  f.roles = {{Rol::Titulos, 1}, {Rol::Texto, 3}};
  EXPECT_EQ(f.rol(), Rol::Texto);
}

TEST(Tipografias, InventoryOriginsCountsAndOrder) {
  CarpetaTemporal t;
  t.escribir("a.css", "h1 { font-family: 'Playfair Display', Georgia, serif }");
  // Generic `serif` is not listed. Georgia is, with a count of 1 but no roles, because roles count
  // just the lists that a family leads.
  EXPECT_EQ(
      nlohmann::json(tipografias(t.ruta())).dump(),
      R"([{"count":1,"family":"Playfair Display","files":1,"google":false,"local":false,"roles":{"titles":1},"system":false},)"
      R"({"count":1,"family":"Georgia","files":1,"google":false,"local":false,"roles":{},"system":true}])");
  // `roboto` and `Roboto` are one family, shown under the spelling met first. It counts 3 uses in
  // 2 files: two here and one in c.html.
  t.escribir("b.css", "@font-face { font-family: Inter } p { font-family: roboto } q { font-family: Roboto }");
  t.escribir("c.html", "<link href=\"https://" + kHoja +
                           "/css2?family=Roboto:wght@400&amp;family=Nadie\">"
                           "<style>p{font-family: Roboto}</style><b style='font-family: abel'>");
  t.escribir("x.CSS", "p { font-family: Zilla }");
  auto f = tipografias(t.ruta());
  // Four, because Inter is only declared in @font-face, Nadie is only named in an address, and
  // x.CSS, with Zilla, is not a style file.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].family, "roboto");
  EXPECT_EQ(f[0].count, 3u);
  EXPECT_EQ(f[0].files, 2u);
  EXPECT_TRUE(f[0].google);
  EXPECT_EQ(f[1].family, "Playfair Display");  // one file, led one list, capitals before abel
  EXPECT_EQ(f[2].family, "abel");
  EXPECT_EQ(f[3].family, "Georgia");
  t.escribir("d.css", "body { font-family: Inter }");
  f = tipografias(t.ruta());
  const auto inter = std::find_if(f.begin(), f.end(), [](const Familia& x) { return x.family == "Inter"; });
  ASSERT_NE(inter, f.end());
  EXPECT_TRUE(inter->local);
  // The @font-face declaration marks the family as local but is not a use: only the `body` rule
  // counts.
  EXPECT_EQ(inter->count, 1u);
  EXPECT_EQ(inter->roles, (std::map<Rol, std::size_t>{{Rol::Texto, 1}}));
}

TEST(Reemplazar, FamilyNamesQuotedAsNeededAndFontFaceUntouched) {
  // An existing pair of quotes is kept in its own style. A bare name gains double quotes when the
  // new one has a space, a leading digit, an underscore or a non-ASCII letter; plain `Roboto`
  // stays bare. Names inside @font-face are left alone, since they must go on matching the font
  // file they declare.
  const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> casos = {
      {"a{font-family: Lato, serif}", "Open Sans", "a{font-family: \"Open Sans\", serif}"},
      {"a{font-family: 'Lato', serif}", "Open Sans", "a{font-family: 'Open Sans', serif}"},
      {"a{font-family: LATO;b:1} c{font-family: lato} d{font-family:Lato !important}", "Roboto",
       "a{font-family: Roboto;b:1} c{font-family: Roboto} d{font-family:Roboto !important}"},
      {"a{font-family: Lato}", "3D Font", "a{font-family: \"3D Font\"}"},
      {"a{font-family: Lato}", "My_Font", "a{font-family: \"My_Font\"}"},
      {"a{font-family: Lato}", "Ñandú", "a{font-family: \"Ñandú\"}"},
      {"a{font-family: Lato, serif}", "", "a{font-family: , serif}"},
      {"@font-face{font-family: Lato} a{font-family: Lato}", "Inter",
       "@font-face{font-family: Lato} a{font-family: Inter}"},
  };
  // The old name is given in lower case and still matches `Lato` and `LATO`.
  for (const auto& [css, nuevo, esperado] : casos)
    EXPECT_EQ(reemplazar("/s.css", css, "lato", nuevo).first, esperado) << css;
  // The second value counts replaced names, not declarations: one list with two gives 2.
  EXPECT_EQ(reemplazar("/s.css", "a{font-family: Lato, Lato}", "Lato", "X").second, 2u);
  // In a page, only style contexts are searched; the same words in a paragraph's text stay.
  EXPECT_EQ(reemplazar("/p.html", "<p>font-family: Lato</p><i style=\"font-family:Lato\">", "Lato", "X").first,
            "<p>font-family: Lato</p><i style=\"font-family:X\">");
}

TEST(CambiarFamilia, StyleFilesOnlyCaseChangesAndNoOp) {
  CarpetaTemporal t;
  t.escribir("a.css", "a{font-family: Roboto}");
  t.escribir("b.html", "<i style='font-family: roboto'>");
  t.escribir("c.js", "x = 'font-family: Roboto'");
  std::vector<std::string> vistos;
  const AntesDeEscribir antes = [&](std::string_view ruta, std::string_view) -> base::Resultado<void, ErrorES> {
    vistos.emplace_back(ruta);
    return {};
  };
  // Replacing a name by itself matches tokens but changes no text, so no file is written and the
  // hook is not called.
  auto r = cambiar_familia(t.ruta(), "Roboto", "Roboto", antes);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rutas.empty());
  EXPECT_TRUE(vistos.empty());
  // A change of case alone is a real change, because files are compared by their text and not by
  // the family's key.
  r = cambiar_familia(t.ruta(), "Roboto", "roboto", antes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rutas, (std::vector<std::string>{"/a.css"}));  // b.html already reads "roboto"
  EXPECT_EQ(r->reemplazos, 1u);
  EXPECT_EQ(leer_todo(t / "a.css"), "a{font-family: roboto}");
  EXPECT_EQ(leer_todo(t / "c.js"), "x = 'font-family: Roboto'");
  // The hook ran just for the file that was written, and got its path from the site's root, with a
  // leading slash.
  EXPECT_EQ(vistos, (std::vector<std::string>{"/a.css"}));
}

TEST(UrlsGoogle, StretchesAndNormalForms) {
  const std::string a = "<link href=\"//" + kHoja + "/css?family=Open+Sans&amp;subset=latin\" rel=stylesheet>";
  auto u = urls_google(a);
  ASSERT_EQ(u.size(), 1u);
  // The range covers the address as written, `&amp;` included, so it can be replaced in place,
  // while `url` is the form to download: https added and entities decoded.
  EXPECT_EQ(a.substr(u[0].inicio, u[0].fin - u[0].inicio), "//" + kHoja + "/css?family=Open+Sans&amp;subset=latin");
  EXPECT_EQ(u[0].url, "https://" + kHoja + "/css?family=Open+Sans&subset=latin");

  const std::string b = "@import url(http://" + kHoja + "/css2?family=Lato);";
  u = urls_google(b);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(b.substr(u[0].inicio, u[0].fin - u[0].inicio), "http://" + kHoja + "/css2?family=Lato");
  EXPECT_EQ(u[0].url, "https://" + kHoja + "/css2?family=Lato");

  u = urls_google("https://" + kHoja + "/css?family=A");  // the scheme is left outside
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].inicio, 8u);
  EXPECT_FALSE(es_hoja(u[0].url));

  // With a letter run straight into the host, nothing is found.
  EXPECT_TRUE(urls_google("a x" + kHoja + "/css").empty());
  u = urls_google("'" + kHoja + "/css?family=Lato'");
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].url, kHoja + "/css?family=Lato");

  u = urls_google("src:url(https://" + kFuente + "/s/a.woff2) x \"https://" + kHoja + "/css?a=1&#038;b=&amp;#38;\"");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].url, "https://" + kFuente + "/s/a.woff2");
  // Entities are decoded once: `&#038;` becomes `&`, but `&amp;#38;` becomes `&#38;` and is not
  // decoded again.
  EXPECT_EQ(u[1].url, "https://" + kHoja + "/css?a=1&b=&#38;");
  EXPECT_LT(u[0].fin, u[1].inicio);

  // Both hosts in one stretch: found by each scan, overlapping.
  u = urls_google("(https://" + kHoja + "/x?u=" + kFuente + "/y)");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].inicio, 1u);
}

TEST(FamiliasDeUrl, BothAddressForms) {
  using V = std::vector<std::string>;
  // The older form parts families with `|` and the css2 form repeats `family=`. In both, what
  // follows the colon is dropped, and `+` or `%20` becomes a space.
  EXPECT_EQ(familias_de_url("https://h/css?family=Open+Sans:400,700|Lato"), (V{"Open Sans", "Lato"}));
  EXPECT_EQ(familias_de_url("https://h/css2?family=Roboto:wght@400&family=Noto%20Serif&display=swap"),
            (V{"Roboto", "Noto Serif"}));
  EXPECT_EQ(familias_de_url("https://h/css/family=A"), V{});
  EXPECT_EQ(familias_de_url("https://h/css?family="), V{});
  // Repeats are kept, so a caller that wants each family once must filter them.
  EXPECT_EQ(familias_de_url("https://h/css?family=A|B:700|A"), (V{"A", "B", "A"}));
  // The name is trimmed first. `TraerGoogle` below uses this same address as the key of its
  // prepared sheets, so both must build it alike.
  EXPECT_EQ(url_de_familia("  Open Sans "),
            "https://" + kHoja + "/css2?family=Open+Sans:ital,wght@0,400;0,500;0,600;0,700;1,400&display=swap");
}

TEST(NombreValido, AcceptedFamilyNames) {
  for (const std::string& bueno : {std::string("Open Sans"), std::string("  Lato "), std::string("My_Font-2"),
                                   std::string(80, 'a'), std::string("Noto Sans 日本語"), std::string("Ñandú")})
    EXPECT_TRUE(nombre_valido(bueno)) << bueno;
  // The limit falls between 80 and 81. Commas and quotes would end or split the name inside a
  // font-family list, and "\xff" is not valid UTF-8.
  for (const std::string& malo : {std::string(""), std::string("   "), std::string(81, 'a'), std::string("serif"),
                                  std::string("Sans-Serif"), std::string("a.b"), std::string("a'b"), std::string("a,b"),
                                  std::string("a/b"), std::string("a\tb"), std::string("\xff")})
    EXPECT_FALSE(nombre_valido(malo)) << malo;
}

TEST(SinAvisos, ConnectionHintsToTheServiceOnly) {
  const std::string p = "<head>\n<LINK REL=PRECONNECT HREF=\"https://" + kFuente + "\" crossorigin>\n" +
                        "<link rel=\"dns-prefetch\" href=\"//" + kHoja +
                        "\"><link rel=preconnect href=https://cdn.x>\n" + "<link href=\"https://" + kHoja +
                        "/css?family=A\" rel=stylesheet>\n</head>";
  const auto [sin, n] = sin_avisos_a_google(p);
  EXPECT_EQ(n, 2u);
  // The first hint goes with its line break, the second has none after it and leaves its neighbour
  // in place. The hint to another host and the stylesheet link stay.
  EXPECT_EQ(sin, "<head>\n<link rel=preconnect href=https://cdn.x>\n<link href=\"https://" + kHoja +
                     "/css?family=A\" rel=stylesheet>\n</head>");
}

TEST(NombrePorHash, BlakeThreePrefix) {
  // The name is the first 16 hex digits (8 bytes) of the content's BLAKE3 hash, then the
  // extension, so equal content gets an equal name.
  EXPECT_EQ(nombre_por_hash(base::vista("abc"), "woff2"), "6437b3ac38465133.woff2");
}

TEST(LocalizarHoja, ExtensionsSharedContentAndErrors) {
  CarpetaTemporal t;
  const std::string hoja = "a{src:url(https://" + kFuente + "/a.woff2?v=3)} b{src:url(https://" + kFuente +
                           "/b.TTF)} c{src:url(https://" + kFuente + "/c)} d{src:url(https://" + kFuente + "/d.otf)}";
  std::vector<std::string> pedidas;
  Descargador bajar = [&](std::string_view url) -> base::Resultado<base::Bytes, std::string> {
    pedidas.emplace_back(url);
    // Three of the four addresses answer the same bytes, to show that the file is named by content
    // and not by address.
    const std::string_view cuerpo = url.ends_with("d.otf") ? "otra" : "misma";
    return base::Bytes(cuerpo.begin(), cuerpo.end());
  };
  const auto r = localizar_hoja(hoja, t.ruta(), bajar);
  ASSERT_TRUE(r);
  // Counts addresses replaced, not files: 4 here, though the folder ends up with 2.
  EXPECT_EQ(r->second, 4u);
  EXPECT_EQ(pedidas.size(), 4u);
  // The first address with this content sets the extension, without its `?v=3`; `/b.TTF` and the
  // bare `/c` then point to the same .woff2 file.
  const std::string misma = nombre_por_hash(base::vista("misma"), "woff2");
  EXPECT_EQ(r->first, "a{src:url(/fonts/" + misma + ")} b{src:url(/fonts/" + misma + ")} c{src:url(/fonts/" + misma +
                          ")} d{src:url(/fonts/" + nombre_por_hash(base::vista("otra"), "otf") + ")}");
  EXPECT_EQ(leer_todo(t / "fonts" / misma), "misma");
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "fonts"), fs::directory_iterator()), 2);

  Descargador falla = [](std::string_view url) -> base::Resultado<base::Bytes, std::string> {
    return base::fallo(std::string(url) + ": 404");
  };
  // The files of the first run are still there but do not spare a download, because a name is
  // known only once the content has been hashed. The downloader's own message comes back
  // unchanged.
  const auto e = localizar_hoja(hoja, t.ruta(), falla);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "https://" + kFuente + "/a.woff2?v=3: 404");
}

TEST(LocalizarHoja, AFontIsNeverLeftHalfWrittenUnderItsName) {
  CarpetaTemporal t;
  const std::string hoja = "a{src:url(https://" + kFuente + "/a.woff2)}";
  Descargador bajar = [](std::string_view) -> base::Resultado<base::Bytes, std::string> {
    // Parentheses matter: 1000 bytes of value 7, where braces would make a list of two elements.
    return base::Bytes(1000, 7);
  };
  const std::string nombre = nombre_por_hash(base::Bytes(1000, 7), "woff2");
  // A folder sits where the temporary file has to be written, so the write fails before anything
  // can be renamed to the final name.
  fs::create_directories(t / "fonts" / fs::path(nombre).replace_extension("pelmo-tmp"));  // the write fails
  ASSERT_FALSE(localizar_hoja(hoja, t.ruta(), bajar));
  EXPECT_FALSE(fs::exists(t / "fonts" / nombre));  // so a later run does not keep a broken font
  fs::remove(t / "fonts" / fs::path(nombre).replace_extension("pelmo-tmp"));
  ASSERT_TRUE(localizar_hoja(hoja, t.ruta(), bajar));
  EXPECT_EQ(fs::file_size(t / "fonts" / nombre), 1000u);
}

// A stand-in service: sheets by address, every font file answers its own address.
struct Servicio {
  // Looked up by the exact address asked for; one that is not here fails with ": 400".
  std::map<std::string, std::string> hojas;
  // Recorded before the answer is decided, so failed requests are in it too.
  std::vector<std::string> pedidas;
  Descargador funcion() {
    // Holds a pointer to this object, which must stay in place and outlive the function.
    return [this](std::string_view url) -> base::Resultado<base::Bytes, std::string> {
      pedidas.emplace_back(url);
      // Fonts at different addresses thus have different content, and so different file names.
      std::string cuerpo(url);
      if (!url.starts_with("https://" + kFuente)) {
        const auto it = hojas.find(std::string(url));
        if (it == hojas.end()) return base::fallo(std::string(url) + ": 400");
        cuerpo = it->second;
      }
      return base::Bytes(cuerpo.begin(), cuerpo.end());
    };
  }
};

TEST(TraerGoogle, RequestedFamiliesLinkedIntoEveryPage) {
  CarpetaTemporal t;
  t.escribir("a.html", "<html><HEAD><title>a</title></HEAD><body>");
  t.escribir("b.html", "<p>sin cabeza</p>");
  t.escribir("s.css", "body{color:red}");
  Servicio s;
  s.hojas[url_de_familia("Lato")] = "@font-face{font-family:'Lato';src:url(https://" + kFuente + "/l.woff2)}";
  s.hojas[url_de_familia("Vacia")] = "/* nothing */";
  Descargador bajar = s.funcion();
  // `lato` repeats Lato, Arial is a system font, serif is generic and `a.b` is not a valid name:
  // these four are dropped without being reported. Nadie gets a failure and Vacia a sheet with no
  // font, and both end in `faltan`. The null hook means that nothing is called before writing.
  const auto r = traer_google(t.ruta(), {"Lato", "lato", "Arial", "serif", "a.b", "Nadie", "Vacia"}, bajar, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->faltan, (std::vector<std::string>{"Nadie", "Vacia"}));
  ASSERT_EQ(r->hojas.size(), 1u);
  EXPECT_EQ(r->fuentes, 1u);
  // b.html has no closing head tag to put the link before, so it is left as it was.
  EXPECT_EQ(r->cambiados, (std::vector<std::string>{"/a.html"}));
  const std::string ruta = r->hojas[0].second;
  EXPECT_TRUE(ruta.starts_with("/fonts/google-") && ruta.ends_with(".css")) << ruta;
  EXPECT_EQ(leer_todo(t / "a.html"),
            "<html><HEAD><title>a</title><link rel=\"stylesheet\" href=\"" + ruta + "\">\n</HEAD><body>");
  EXPECT_EQ(leer_todo(t / "b.html"), "<p>sin cabeza</p>");
  EXPECT_EQ(leer_todo(t / "s.css"), "body{color:red}");
  // Fetched again (no list uses it yet), the page already names the sheet: nothing rewritten.
  const auto otra = traer_google(t.ruta(), {"Lato"}, bajar, nullptr);
  ASSERT_TRUE(otra);
  // The same content gives the same sheet path, which is how the link already in the page is
  // recognised.
  EXPECT_EQ(otra->hojas, r->hojas);
  EXPECT_TRUE(otra->cambiados.empty());
}

TEST(TraerGoogle, SharedSheetsFetchedOnceAndHookFailures) {
  CarpetaTemporal t;
  const std::string dir = "https://" + kHoja + "/css?family=Lato";
  t.escribir("a.css", "@import url(" + dir + ");");
  t.escribir("b.css", "@import url('" + dir + "');");
  t.escribir("c.html", "<link rel=preconnect href=https://" + kFuente + ">\n<p>");
  Servicio s;
  s.hojas[dir] = "@font-face{src:url(https://" + kFuente + "/l.woff2)}";
  Descargador bajar = s.funcion();
  const AntesDeEscribir falla = [](std::string_view ruta, std::string_view) -> base::Resultado<void, ErrorES> {
    if (ruta == "/b.css") return base::fallo(ErrorES{"sin copia"});
    return {};
  };
  // No families are asked for, so the work comes only from the addresses found in the files.
  const auto r = traer_google(t.ruta(), {}, bajar, falla);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sin copia");
  // Both stylesheets name this address, yet it is downloaded once.
  EXPECT_EQ(std::count(s.pedidas.begin(), s.pedidas.end(), dir), 1);
  EXPECT_EQ(leer_todo(t / "b.css"), "@import url('" + dir + "');");
  // a.css comes before b.css and was already written when the hook refused; it keeps its change,
  // and the run stops there.
  const std::string a = leer_todo(t / "a.css");
  EXPECT_TRUE(a.starts_with("@import url(/fonts/google-")) << a;

  const auto bien = traer_google(t.ruta(), {}, bajar, nullptr);
  ASSERT_TRUE(bien) << bien.error();
  // The second run picks up what was left: a.css no longer names the service, b.css gets its sheet
  // and c.html loses its hint along with the line break.
  EXPECT_EQ(bien->cambiados, (std::vector<std::string>{"/b.css", "/c.html"}));
  EXPECT_EQ(leer_todo(t / "c.html"), "<p>");
  // 12 is the length of `@import url(`, so this cuts out the path up to the closing parenthesis.
  const std::string local = a.substr(12, a.find(')') - 12);
  EXPECT_EQ(leer_todo(t / "b.css"), "@import url('" + local + "');");  // the same local sheet
}

}  // namespace
}  // namespace pelmo_espejo::tipografia
