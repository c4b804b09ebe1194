/*
 * Checks the step that makes smaller copies of a site's pictures and rewrites pages and
 * stylesheets to offer them. The fixture tests build a Salida in memory, let responsivas_de change
 * it in place, then compare the rewritten text, the added files and the counts in Resumen. Input
 * pages keep their positions and variants are appended behind them, which is why results are
 * addressed by index. deshacer is held to the reverse: what it leaves must equal the input byte
 * for byte. The photos live in one folder shared by the suite, and the plain tests cover the name
 * and text helpers on their own.
 */
#include "pelmo_publicar/imagenes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>

#include "base/prueba.hpp"

namespace pelmo_publicar::imagenes {
namespace {

using pelmo_proyectar::Pagina;
using pelmo_proyectar::Salida;

// Noise photos of the widths that matter, made once by the vips command line.
class Imagenes : public ::testing::Test {
 protected:
  // Runs once for the suite, since generating and encoding the pictures is far slower than reading
  // them back.
  static void SetUpTestSuite() {
    carpeta_ = new base::prueba::CarpetaTemporal;
    std::string ordenes = "cd " + carpeta_->ruta().string();
    // Each round overwrites n.v and joins it three times into an RGB photo. High quality without
    // chroma subsampling keeps the sources heavy, so a 512 pixel copy has room to be smaller.
    for (int w : {800, 801, 1000, 1500, 2000})
      ordenes += " && vips gaussnoise n.v " + std::to_string(w) + " 12 && vips bandjoin 'n.v n.v n.v' w" +
                 std::to_string(w) + ".jpg[Q=97,subsample_mode=off]";
    ordenes += " && vips black liso.png 1000 10 && vips gaussnoise r.v 1000 12 && vips bandjoin 'r.v r.v r.v' ruido.png"
               " && echo hecho";
    // The commands are chained with &&, so the final word is printed only if every one before it
    // succeeded; a missing vips or a failed encode stops here.
    const auto r = base::prueba::ejecutar(ordenes);
    ASSERT_EQ(r.salida, "hecho\n");
  }
  static void TearDownTestSuite() { delete carpeta_; }

  static std::string foto(int ancho) { return base::prueba::leer_todo(carpeta_->ruta() / ("w" + std::to_string(ancho) + ".jpg")); }
  static std::string ruido() { return base::prueba::leer_todo(carpeta_->ruta() / "ruido.png"); }
  static std::string liso() { return base::prueba::leer_todo(carpeta_->ruta() / "liso.png"); }

  // Keyed by path, so two outputs can be compared without regard to page order.
  static std::map<std::string, std::string> como_mapa(const Salida& s) {
    std::map<std::string, std::string> m;
    for (const Pagina& p : s.paginas) m[p.ruta] = p.bytes;
    return m;
  }

  // Takes the list by value and moves the bytes out of that copy, so a caller's own list stays
  // intact for later comparison. The nullopt marks a page held in memory rather than in a file on
  // disk.
  static Salida salida(std::vector<std::pair<std::string, std::string>> archivos) {
    Salida s;
    for (auto& [ruta, bytes] : archivos) s.paginas.push_back({ruta, std::move(bytes), std::nullopt});
    return s;
  }

  inline static base::prueba::CarpetaTemporal* carpeta_ = nullptr;
  // The capital letter is deliberate: references to EXAMPLE.org and example.org must both count as
  // the site's own.
  std::vector<std::string> propias_{"https://Example.org/"};
};

// The exact text inserted for a 1000 pixel /a.jpg. It starts with a space so that it can follow an
// unquoted src value without becoming part of it.
constexpr std::string_view SRCSET_1000 =
    " data-pelmo-srcset srcset=\"/a.pv512.jpg 512w, /a.jpg 1000w\" sizes=\"(max-width: 1024px) 100vw, 1000px\"";

TEST_F(Imagenes, InsertsInFrontOfTheRightEnding) {
  // Four ways to end a tag: a slash right after the quote, a slash after a space, an unquoted
  // value, and single quotes after a tab. The insertion goes before the slash if there is one, so
  // the second form ends up with two spaces.
  Salida s = salida({{"/index.html",
                      "<IMG src=\"/a.jpg\"/>\n<img src=\"/a.jpg\" />\n<img src=/a.jpg>\n<img\tsrc='/a.jpg'>"},
                     {"/a.jpg", foto(1000)}});
  const Resumen r = responsivas_de(s, std::nullopt, propias_);
  const std::string sj(SRCSET_1000);
  // The added attributes use double quotes even when the tag's own src is in single quotes.
  const std::string sq = " data-pelmo-srcset srcset=\"/a.pv512.jpg 512w, /a.jpg 1000w\" sizes=\"(max-width: 1024px) 100vw, 1000px\"";
  EXPECT_EQ(s.paginas[0].bytes, "<IMG src=\"/a.jpg\"" + sj + "/>\n<img src=\"/a.jpg\" " + sj + "/>\n<img src=/a.jpg" +
                                    sj + ">\n<img\tsrc='/a.jpg'" + sq + ">");
  // In order: sources that got variants, variant files made, img tags rewritten, stylesheet rules
  // extended. Four tags naming one photo still cost a single file.
  EXPECT_EQ(r, (Resumen{1, 1, 4, 0}));
  ASSERT_EQ(s.paginas.size(), 3u);
  EXPECT_EQ(s.paginas[2].ruta, "/a.pv512.jpg");
  EXPECT_LT(s.paginas[2].bytes.size(), s.paginas[1].bytes.size());
}

TEST_F(Imagenes, WidthsDecideTheVariants) {
  // The relative a.jpg resolves against the page's folder, to /blog/p/a.jpg, yet its srcset keeps
  // the relative spelling. Widths 800 and 801 sit on either side of the threshold for the 512
  // variant.
  Salida s = salida({{"/blog/p/index.html",
                      "<img src=\"a.jpg\"><img src=\"/w800.jpg\"><img src=\"/w801.jpg\"><img src=\"/w2000.jpg\">"},
                     {"/blog/p/a.jpg", foto(1000)},
                     {"/w800.jpg", foto(800)},
                     {"/w801.jpg", foto(801)},
                     {"/w1500.jpg", foto(1500)},
                     {"/w2000.jpg", foto(2000)},
                     {"/s.css", ".a{background-image:url(/w801.jpg)}.b{color:red;background-image: url('/w1500.jpg')}"
                                ".c{background-image:URL(\"/w2000.jpg\") !important;}"}});
  const Resumen r = responsivas_de(s, std::nullopt, propias_);
  // The list ends with the original at its natural width, which also caps sizes. An image 1000
  // wide gets only 512, while one 2000 wide gets 512 and 1024.
  EXPECT_EQ(s.paginas[0].bytes,
            "<img src=\"a.jpg\" data-pelmo-srcset srcset=\"a.pv512.jpg 512w, a.jpg 1000w\" sizes=\"(max-width: "
            "1024px) 100vw, 1000px\"><img src=\"/w800.jpg\"><img src=\"/w801.jpg\" data-pelmo-srcset "
            "srcset=\"/w801.pv512.jpg 512w, /w801.jpg 801w\" sizes=\"(max-width: 1024px) 100vw, 801px\"><img "
            "src=\"/w2000.jpg\" data-pelmo-srcset srcset=\"/w2000.pv512.jpg 512w, /w2000.pv1024.jpg 1024w, "
            "/w2000.jpg 2000w\" sizes=\"(max-width: 1024px) 100vw, 2000px\">");
  // The override must follow its rule to win the cascade, and the 1024px block comes before the
  // 600px one: on a 500px screen both match and the later, smaller picture wins. An !important in
  // the rule is repeated, or the override would lose to it. Only the image is restated, not the
  // colour. The 801 photo is too narrow for a stylesheet variant although it gets one as an img.
  EXPECT_EQ(s.paginas[6].bytes,
            ".a{background-image:url(/w801.jpg)}"
            ".b{color:red;background-image: url('/w1500.jpg')}/*pelmo:v*/@media (max-width:600px){.b{background-image:"
            "url(\"/w1500.pv1280.jpg\")}}/*pelmo:/v*/"
            ".c{background-image:URL(\"/w2000.jpg\") !important;}/*pelmo:v*/@media (max-width:1024px){.c{background-"
            "image:url(\"/w2000.pv1920.jpg\") !important}}@media (max-width:600px){.c{background-image:url(\"/w2000."
            "pv1280.jpg\") !important}}/*pelmo:/v*/");
  // Sources with variants: a, w801, w2000 (img), w1500 (css); files: 1 + 1 + 2 + 1 + 2.
  EXPECT_EQ(r, (Resumen{4, 7, 3, 2}));
}

TEST_F(Imagenes, ReferencesThatStayAsTheyAre) {
  // Each tag fails for its own reason: a path climbing above the root, a srcset or sizes already
  // present, a query, an escape, a data URI, another host, no src, a different tag name, a flat
  // picture, and a data-src that is not src. The flat picture is 1000 wide like /a.jpg, so width
  // is not what excludes it.
  const std::string pagina =
      "<img src=\"../../a.jpg\"><img src=\"/a.jpg\" srcset=\"x 1w\"><img sizes=\"1px\" src=\"/a.jpg\">"
      "<img src=\"/a.jpg?v=1\"><img src=\"/a%20.jpg\"><img src=\"data:image/png;base64,xx\">"
      "<img src=\"https://other.org/a.jpg\"><img alt=x><imgsrc=\"/a.jpg\"><img src=\"/liso.png\">"
      "<img data-src=\"/a.jpg\">";
  // Left alone here are a rule already inside @media, the background shorthand, a list of two
  // images, and a rule inside a comment.
  const std::string hoja =
      "@media print{.p{background-image:url(/a.jpg)}}.q{background:url(/a.jpg)}.r{background-image:url(/a.jpg),url(/b.jpg)}"
      "/* .s{background-image:url(/a.jpg)} */";
  Salida s = salida({{"/index.html", pagina}, {"/a.jpg", foto(1000)}, {"/liso.png", liso()}, {"/s.css", hoja}});
  const Resumen r = responsivas_de(s, std::nullopt, propias_);
  EXPECT_EQ(s.paginas[0].bytes, pagina);
  EXPECT_EQ(s.paginas[3].bytes, hoja);
  EXPECT_EQ(r, Resumen{});
  // A photo that no accepted reference names gets no variant, so nothing is appended.
  EXPECT_EQ(s.paginas.size(), 4u);
}

TEST_F(Imagenes, OwnHostsRelativePathsAndNamesWithoutExtension) {
  // The srcset repeats the host or the dots just as the page wrote them. The logo has no
  // extension, so its format has to come from its bytes, and the variant's suffix is added to the
  // whole name.
  Salida s = salida({{"/blog/post/index.html",
                      "<img src=\"https://EXAMPLE.org/a.jpg\"><img src=\"../../a.jpg\"><img src=\"//example.org/media/logo\">"},
                     {"/a.jpg", foto(1000)},
                     {"/media/logo", foto(1000)}});
  responsivas_de(s, std::nullopt, propias_);
  const std::string& p = s.paginas[0].bytes;
  EXPECT_NE(p.find("srcset=\"https://EXAMPLE.org/a.pv512.jpg 512w, https://EXAMPLE.org/a.jpg 1000w\""), std::string::npos) << p;
  EXPECT_NE(p.find("srcset=\"../../a.pv512.jpg 512w, ../../a.jpg 1000w\""), std::string::npos) << p;
  EXPECT_NE(p.find("srcset=\"//example.org/media/logo.pv512.jpg 512w"), std::string::npos) << p;
  EXPECT_EQ(s.paginas.back().ruta, "/media/logo.pv512.jpg");
}

TEST_F(Imagenes, SecondRunChangesNothingAndUndoRestoresEverything) {
  // Besides ordinary files there is a page with an invalid UTF-8 byte and a site file whose name
  // only resembles a variant's; undo must keep both.
  const std::vector<std::pair<std::string, std::string>> antes = {
      {"/index.html", "<img src=\"/w2000.jpg\"><p>caf\xC3\xA9</p>"},
      {"/s.css", "body{background-image:url(/w2000.jpg)}"},
      {"/w2000.jpg", foto(2000)},
      {"/raw.html", "\xFF<img src=\"/w2000.jpg\">"},
      {"/pv512.jpg", "a file of the site"}};
  Salida s = salida(antes);
  responsivas_de(s, std::nullopt, propias_);
  EXPECT_EQ(s.paginas[3].bytes, antes[3].second) << "a page that is not UTF-8 is passed over";
  const auto una = como_mapa(s);
  // The summary counts only new work, so an already processed site gives an empty one.
  EXPECT_EQ(responsivas_de(s, std::nullopt, propias_), Resumen{});
  EXPECT_EQ(como_mapa(s), una);

  std::vector<std::pair<std::string, std::string>> archivos;
  for (const Pagina& p : s.paginas) archivos.emplace_back(p.ruta, p.bytes);
  deshacer(archivos);
  // Compared as lists, so undo must drop the variant files and also keep the original order.
  EXPECT_EQ(archivos, antes);
}

// A grey 20000 x 20000 PNG is 400 MB as one band but 1.2 GB once widened to RGB: it is
// named in the summary and left alone, its header never followed by a decode.
TEST_F(Imagenes, SourceTooLargeToDecodeIsNamedAndLeftAlone) {
  // The length 21 is spelled out because the chunk contains zero bytes, which would otherwise end
  // the string early. Width and height are each 0x4e20, that is 20000.
  const std::string gris = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\0\0\0\0", 21) +
                           std::string(4, '\0');
  Salida s = salida({{"/index.html", "<img src=\"/g.png\"><img src=\"/a.jpg\">"}, {"/g.png", gris}, {"/a.jpg", foto(1000)}});
  const Resumen r = responsivas_de(s, std::nullopt, propias_);
  EXPECT_EQ(r.enormes, std::vector<std::string>{"/g.png"});
  // The oversized picture does not stop the run: the photo after it still gets its variant.
  EXPECT_EQ(r.variantes, 1u);
  EXPECT_EQ(s.paginas[0].bytes, "<img src=\"/g.png\"><img src=\"/a.jpg\"" + std::string(SRCSET_1000) + ">");
}

// /a.jpg and /a.png would both give /a.pv512.jpg: the first source keeps the name, and the
// second reference stays as it was rather than point at another picture.
TEST_F(Imagenes, OneVariantNameNeverServesTwoSources) {
  Salida s = salida({{"/index.html", "<img src=\"/a.jpg\"><img src=\"/a.png\">"}, {"/a.jpg", foto(1000)},
                     {"/a.png", ruido()}});
  const Resumen r = responsivas_de(s, std::nullopt, propias_);
  EXPECT_EQ(s.paginas[0].bytes, "<img src=\"/a.jpg\"" + std::string(SRCSET_1000) + "><img src=\"/a.png\">");
  // The reference that lost the name is not counted, neither as a source nor as a tag.
  EXPECT_EQ(r, (Resumen{1, 1, 1, 0}));
  ASSERT_EQ(s.paginas.size(), 4u);
  EXPECT_EQ(s.paginas[3].ruta, "/a.pv512.jpg");
}

TEST(EsVariante, ByName) {
  // A variant name needs a dot, pv, at least one digit, a dot and a lower-case jpg, png or webp.
  // The part before may be empty, as in /.pv512.png.
  for (std::string_view si : {"/a.pv512.jpg", "/m/x.y.pv1.webp", "/.pv512.png"}) EXPECT_TRUE(es_variante(si)) << si;
  for (std::string_view no : {"/a.pv.jpg", "/a.pv512.JPG", "/a.pv51x.jpg", "/a.pv512.gif", "/pv512.jpg", "/a.jpg",
                              "/a.xpv512.jpg"})
    EXPECT_FALSE(es_variante(no)) << no;
}

TEST(Deshacer, KeepsWhatIsNotWhole) {
  // A complete insertion goes whatever its values are. With an unclosed srcset only the marker
  // attribute goes, and a stylesheet block without its closing marker stays, since its end is
  // unknown.
  std::vector<std::pair<std::string, std::string>> a = {
      {"/a.html", "<img data-pelmo-srcset srcset=\"x 1w\" sizes=\"(max-width: 9px\">"},
      {"/b.html", "<img data-pelmo-srcset srcset=\"x"},
      {"/c.css", "a{}/*pelmo:v*/@media{}"}};
  deshacer(a);
  EXPECT_EQ(a[0].second, "<img>");
  EXPECT_EQ(a[1].second, "<img srcset=\"x");
  EXPECT_EQ(a[2].second, "a{}/*pelmo:v*/@media{}");
}

TEST(Atributo, ValuesAsWritten) {
  struct Caso {
    std::string_view tag, nombre;
    std::optional<std::string_view> valor;
  };
  // An unclosed quote, an empty value and a missing value all count as absent. An unquoted value
  // runs up to the closing bracket, so its last slash belongs to it.
  for (const Caso& c : std::initializer_list<Caso>{{"<img SRC = 'A.jpg'>", "src", "A.jpg"},
                                                   {"<img data-src=x src=y>", "src", "y"},
                                                   {"<img src=\"a>", "src", std::nullopt},
                                                   {"<img src=>", "src", std::nullopt},
                                                   {"<img src>", "src", std::nullopt},
                                                   {"<img src=a/b.jpg/>", "src", "a/b.jpg/"}}) {
    // Names are looked up in a lower-case copy of equal length, so positions found there hold in
    // the original tag, from which the value keeps its case.
    std::string min(c.tag);
    for (char& ch : min) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(atributo(min, c.tag, c.nombre), c.valor) << c.tag;
  }
}

TEST(HostDe, Prefixes) {
  EXPECT_EQ(sin_host::host_de("https://a.org/x/y")->host, "a.org");
  EXPECT_EQ(sin_host::host_de("https://a.org/x/y")->ruta, "/x/y");
  EXPECT_EQ(sin_host::host_de("//a.org")->ruta, "/");
  EXPECT_FALSE(sin_host::host_de("/a.jpg"));
  EXPECT_FALSE(sin_host::host_de("ftp://a.org/x"));
  // Only the last segment of the written reference is replaced, which keeps relative prefixes
  // valid.
  EXPECT_EQ(junto_a("../m/p.jpg", "/m/p.pv512.jpg"), "../m/p.pv512.jpg");
  EXPECT_EQ(junto_a("p.jpg", "/m/p.pv512.jpg"), "p.pv512.jpg");
}

TEST_F(Imagenes, WarmRebuildReadsTheCacheAndEncodesNothing) {
  base::prueba::CarpetaTemporal sitio;
  const auto cache = sitio / ".pelmo" / "variantes";
  // Builds a fresh site on each call, so only the cache folder carries anything from the first run
  // to the second.
  auto hacer = [&] {
    Salida s = salida({{"/index.html", "<img src=\"/a.jpg\"><img src=\"/b.jpg\">"}, {"/a.jpg", foto(1500)},
                       {"/b.jpg", foto(1500)}});
    responsivas_de(s, cache, propias_);
    return s;
  };
  const Salida fria = hacer();
  // One image under two paths shares its cache files: two widths, two files, nothing half written.
  std::vector<std::filesystem::path> archivos;
  for (const auto& e : std::filesystem::directory_iterator(cache)) archivos.push_back(e.path());
  ASSERT_EQ(archivos.size(), 2u);
  for (const auto& a : archivos) {
    EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("[0-9a-f]{64}-(512|1024)\\.jpg"))) << a;
    // Stand-ins the encoder could never make: a warm build must take them as they are.
    base::prueba::escribir(a, "cached " + a.filename().string());
  }
  const Salida tibia = hacer();
  // Three input pages plus two widths for each of the two paths.
  ASSERT_EQ(tibia.paginas.size(), 7u);
  for (std::size_t i = 3; i < 7; ++i) EXPECT_TRUE(tibia.paginas[i].bytes.starts_with("cached ")) << tibia.paginas[i].ruta;
  EXPECT_EQ(tibia.paginas[0].bytes, fria.paginas[0].bytes);
}

// Random bytes through the tag and stylesheet scanners (sanitizer builds catch stray reads).
TEST_F(Imagenes, ScannersSurviveRandomText) {
  std::mt19937 rng(3);
  // Tokens the scanners react to, so random joins reach open quotes, comments and url() far more
  // often than random bytes would. None contains the tool's own markers, so undo has nothing to
  // remove but what the run inserted.
  const std::string piezas[] = {"<img ", "src=", "\"", "'", "/a.jpg", ">", "/", " ", "{", "}", ";", "/*", "*/",
                                "background-image", ":", "url(", ")", "!", "@media", "\\", "srcset", "sizes="};
  const std::string a = foto(1000);
  for (int i = 0; i < 300; ++i) {
    std::string texto;
    for (int k = 0; k < 30; ++k) texto += piezas[rng() % std::size(piezas)];
    Salida s = salida({{"/p.html", texto}, {"/s.css", texto}, {"/a.jpg", a}});
    responsivas_de(s, std::nullopt, propias_);
    std::vector<std::pair<std::string, std::string>> archivos;
    for (const Pagina& p : s.paginas) archivos.emplace_back(p.ruta, p.bytes);
    deshacer(archivos);
    ASSERT_EQ(archivos[0].second, texto);
    ASSERT_EQ(archivos[1].second, texto);
  }
}

}  // namespace
}  // namespace pelmo_publicar::imagenes
