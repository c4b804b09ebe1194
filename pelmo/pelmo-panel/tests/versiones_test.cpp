// Kept versions of mirror files and the save request of a mirror page.
#include "pelmo_panel/versiones.hpp"

#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_panel/guardar_espejo.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Reloj = std::chrono::system_clock;

// The key is the mapped name, a "~" and 16 more characters, so the last 17 are cut off to compare
// the mapped part.
TEST(ClaveVersion, MappedNamePlusItsHash) {
  // Outer slashes are dropped, and inner slashes and dots become "~", while capitals stay. The two
  // bytes of ñ give a single "~", and the bare "/" still gets a name.
  for (const auto& [nombre, mapeado] : std::vector<std::pair<std::string, std::string>>{
           {"/about/index.html", "about~index~html"},
           {"assets/Site.CSS", "assets~Site~CSS"},
           {"/", "~"},
           {"/ñ-_x/", "~-_x"}}) {
    const std::string clave = clave_version(nombre);
    EXPECT_EQ(clave.substr(0, clave.size() - 17), mapeado) << nombre;
    EXPECT_EQ(clave[clave.size() - 17], '~');
  }
  // Outer slashes do not make another file; another name never shares a folder.
  EXPECT_EQ(clave_version("/about/index.html"), clave_version("about/index.html/"));
  EXPECT_NE(clave_version("/a.b"), clave_version("/a/b"));
}

TEST(GuardarVersion, NamesByMillisecondAndKeepsThirty) {
  base::prueba::CarpetaTemporal tmp;
  // Fixed times make the file names predictable.
  const auto en = [](std::int64_t ms) { return Reloj::time_point(milliseconds(ms)); };
  const auto r = guardar_version(tmp.ruta(), "/a.b", "previo", en(12));
  ASSERT_TRUE(r);
  const fs::path carpeta = tmp.ruta() / ".pelmo/versions" / clave_version("/a.b");
  // Thirteen digits padded with zeros make the order of the names the order in time.
  EXPECT_EQ(*r, carpeta / "0000000000012.html");
  EXPECT_EQ(base::prueba::leer_todo(*r), "previo");
  // A time before 1970 is taken as 0, so the name never holds a minus sign.
  EXPECT_EQ(guardar_version(tmp.ruta(), "/a.b", "x", en(-5)).valor_o(fs::path()), carpeta / "0000000000000.html");

  // Two copies in one millisecond: the second takes the next free name, the first stays.
  EXPECT_EQ(guardar_version(tmp.ruta(), "/a.b", "otro", en(12)).valor_o(fs::path()), carpeta / "0000000000013.html");
  EXPECT_EQ(base::prueba::leer_todo(carpeta / "0000000000012.html"), "previo");

  tmp.escribir(carpeta.string() + "/notas.txt", "n");
  // The copies at 0, 12 and 13 plus these 31 make 34. Trimming to the thirty newest leaves 1001 to
  // 1030, so even the first of this loop is dropped.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(guardar_version(tmp.ruta(), "/a.b", "v", en(1000 + i)));
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(carpeta)) nombres.push_back(e.path().filename().string());
  std::sort(nombres.begin(), nombres.end());
  // Thirty copies and notas.txt: a file that is not a version is neither counted nor removed.
  ASSERT_EQ(nombres.size(), 31u);
  EXPECT_EQ(nombres.front(), "0000000001001.html");
  EXPECT_EQ(nombres.back(), "notas.txt");
  // Another file whose mapped name is the same keeps its own copies.
  ASSERT_TRUE(guardar_version(tmp.ruta(), "/a/b", "w", en(5)));
  EXPECT_TRUE(fs::exists(carpeta / "0000000001030.html"));
}

TEST(GuardarVersion, FollowsNoLinkAndReportsErrors) {
  base::prueba::CarpetaTemporal tmp;
  fs::create_directories(tmp.ruta() / "fuera");
  fs::create_directories(tmp.ruta() / "sitio");
  // The site's .pelmo leads to a folder outside it, so a save that followed the link would write
  // there.
  fs::create_directory_symlink(tmp.ruta() / "fuera", tmp.ruta() / "sitio/.pelmo");
  const auto r = guardar_version(tmp.ruta() / "sitio", "/x", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::not_a_directory);  // what O_NOFOLLOW | O_DIRECTORY gives for a link
  EXPECT_TRUE(fs::is_empty(tmp.ruta() / "fuera"));
  // A missing site folder is an error; it is not created.
  EXPECT_FALSE(guardar_version(tmp.ruta() / "nada", "/x", "x"));
}

TEST(Pedido2, ObjectOrArrayReadStrictly) {
  using guardar_espejo::Pedido2;
  // The unknown key "z" is ignored.
  const auto bien = Pedido2::leer(R"({"page":"/a","digest":"d","changes":[{"path":[0],"html":"x"}],"csrf":"c","z":1})");
  ASSERT_TRUE(bien) << bien.error();
  EXPECT_EQ(bien->page, "/a");
  EXPECT_EQ(bien->digest, "d");
  ASSERT_EQ(bien->changes.size(), 1u);
  EXPECT_EQ(bien->changes[0].html, "x");

  // In an object only `page` is required; the other two fields default to empty.
  const auto solo = Pedido2::leer(R"({"page":"/"})");
  ASSERT_TRUE(solo);
  EXPECT_EQ(solo->digest, "");
  EXPECT_TRUE(solo->changes.empty());

  // In an array the fields go by position. The third is the list of changes, holding one change,
  // itself an array whose first item is the path [1,2]; its html is left out.
  const auto lista = Pedido2::leer(R"(["/b","e",[[[1,2]]]])");
  ASSERT_TRUE(lista) << lista.error();
  EXPECT_EQ(lista->page, "/b");
  EXPECT_EQ(lista->changes.at(0).path, (std::vector<std::size_t>{1, 2}));

  // Unlike the object, an array may not stop before its changes. A repeated key, a null digest, a
  // wrong type and a change without a path are refused as well.
  for (const std::string_view malo : {R"(["/b","e"])", R"({"page":"/","page":"/x"})", R"({"digest":"d"})",
                                      R"({"page":1})", R"({"page":"/","digest":null})", R"({"page":"/","changes":{}})",
                                      R"({"page":"/","changes":[{"html":"x"}]})", R"("x")", "{", ""})
    EXPECT_FALSE(Pedido2::leer(malo)) << malo;
}

TEST(TextosCapa, FiftySixWithThePlaceholderKept) {
  const auto t = guardar_espejo::textos("en-US");
  EXPECT_EQ(t.size(), 56u);
  EXPECT_EQ(t["save"], "Save");
  // The text keeps {n} as it is, for the number to be put in later.
  EXPECT_EQ(t["changes"], "{n} unsaved changes");
  EXPECT_EQ(t["contrastBad"], "{n} text and background pairs are not readable (WCAG AA)");
  const auto qu = guardar_espejo::textos("qu-PE");
  // Both languages must give the same number of texts, so a missing translation would lower the
  // count.
  EXPECT_EQ(qu.size(), 56u);
  EXPECT_NE(qu["paletteApplied"].get<std::string>().find("{n}"), std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel
