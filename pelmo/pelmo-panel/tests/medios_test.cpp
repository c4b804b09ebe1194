// The media library in process: upload names, numbered copies, the media folder, metadata
// removal (checked with exiftool), failed writes, concurrent uploads and the page.
#include "pelmo_panel/medios.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/prueba.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {
namespace {

namespace fs = std::filesystem;

// The mirror test puts its own keys in front of this text, because in TOML a top-level key must
// come before the first table. The two text fields are there for the test that counts uses.
constexpr std::string_view kSitio = R"(name = "T"
url = "https://t.example"
[[languages]]
code = "es"
[[types]]
name = "page"
route = "/{slug}/"
template = "page"
fields = [{ name = "title", kind = "text" }, { name = "image", kind = "text" }]
)";
// The boundary must not occur in the uploaded bytes, or the part would end early.
constexpr std::string_view kLimite = "XyZlimite";

// Requests are built by hand and given straight to the handlers in medios, with a session already
// in them. That is why no users file is written and nobody signs in.
class MediosTest : public ::testing::Test {
 protected:
  // The media folder is not made here, so the first upload has to create it.
  void SetUp() override { tmp_.escribir("site/pelmo.toml", kSitio); }
  fs::path sitio() const { return tmp_.ruta() / "site"; }
  std::shared_ptr<Panel> panel() { return Panel::nuevo(Config::nueva(sitio(), tmp_.ruta() / "users.toml", "site")); }

  // A signed-in request; `json` adds the query parameter of the editors' scripts.
  static Pedido pedido(Panel& panel, std::string metodo, bool json) {
    Pedido p;
    p.metodo = std::move(metodo);
    p.ruta = "/_/media";
    if (json) p.consulta["json"] = "1";
    p.idioma = "en-US";
    // The CSRF token is 64 times 'a', which the page test looks for in the upload form. The role
    // is author, so these uploads need no admin.
    p.sesion.emplace("t", auth::Sesion{"ana", auth::Rol::Autor, std::string(64, 'a'), {}, {}, 0});
    // A plain pointer: the panel must outlive the request.
    p.panel = &panel;
    return p;
  }
  static Respuesta subir(Panel& panel, std::string_view nombre, std::string_view bytes, bool json = true) {
    Pedido p = pedido(panel, "POST", json);
    p.tipo = "multipart/form-data; boundary=" + std::string(kLimite);
    // The file name goes between the quotes as it is, so a test name must not contain a double
    // quote. The handler sees it before any cleaning.
    p.cuerpo = "--" + std::string(kLimite) + "\r\ncontent-disposition: form-data; name=\"file\"; filename=\"" +
               std::string(nombre) + "\"\r\ncontent-type: application/octet-stream\r\n\r\n" + std::string(bytes) +
               "\r\n--" + std::string(kLimite) + "--\r\n";
    return medios::subir(panel, p);
  }
  std::vector<std::string> guardados(const fs::path& carpeta) const {
    std::vector<std::string> v;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code e;
    for (const auto& a : fs::directory_iterator(carpeta, e)) v.push_back(a.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(v.begin(), v.end());
    return v;
  }

  base::prueba::CarpetaTemporal tmp_;
};

TEST_F(MediosTest, UploadNames) {
  auto p = panel();
  // 116 letters plus ".png" make 120 bytes, the longest name accepted; "o.png" makes 121.
  const std::string largo = std::string(116, 'n');
  struct Caso {
    std::string nombre;
    int estado;
    std::string esperado;  // the stored path, or the error text
  };
  // Folders are cut at both / and \, then letters are lowered and other characters become a dash:
  // the space gives one, and so does the two-byte í, hence photo-d-a.jpg. A dot inside the stem is
  // refused, not replaced. "x." has an empty extension, so it fails on its type, while "readme"
  // has no dot and fails on its name.
  const std::vector<Caso> casos = {
      {"Photo Día.JPG", 200, "/media/photo-d-a.jpg"},
      {"C:\\fotos\\b.png", 200, "/media/b.png"},
      {"../c.png", 200, "/media/c.png"},
      {"a..b.png", 400, "That name is not valid: only a-z, 0-9, - and _"},
      {".hidden.png", 400, "That name is not valid: only a-z, 0-9, - and _"},
      {"readme", 400, "That name is not valid: only a-z, 0-9, - and _"},
      {"logo.svg", 400, "That type of file cannot be uploaded: .svg"},
      {"x.", 400, "That type of file cannot be uploaded: ."},
      {largo + "o.png", 400, "That name is not valid: only a-z, 0-9, - and _"},  // 121 bytes
      {largo + ".png", 200, "/media/" + largo + ".png"},                          // 120 bytes
  };
  // One panel and folder serve all the cases, so the accepted names must differ or a copy would be
  // numbered.
  for (const auto& c : casos) {
    const auto r = subir(*p, c.nombre, "datos");
    EXPECT_EQ(r.estado, c.estado) << c.nombre;
    const auto j = nlohmann::json::parse(r.cuerpo);
    // The answer has either the path or the error, not both.
    EXPECT_EQ(j.size(), 1u) << c.nombre;
    // A missing key gives "" and a failed comparison, not an exception that would end the loop.
    EXPECT_EQ(j.value(c.estado == 200 ? "path" : "error", ""), c.esperado) << c.nombre;
  }
  // "datos" is no JPEG, yet it is stored unchanged: the extension decides whether a type is
  // allowed, not the content.
  EXPECT_EQ(base::prueba::leer_todo(sitio() / "media/photo-d-a.jpg"), "datos");
}

// The same refusal answers 400 to a script that asks for JSON, but 200 with the whole page and an
// error line to a plain form.
TEST_F(MediosTest, RefusalsShowThePageWithoutJsonAndSuccessRedirects) {
  auto p = panel();
  const auto mal = subir(*p, "logo.svg", "x", false);
  EXPECT_EQ(mal.estado, 200);
  EXPECT_NE(mal.cuerpo.find("<p class=error>That type of file cannot be uploaded: .svg</p>"), std::string::npos);
  const auto bien = subir(*p, "a.gif", "x", false);
  EXPECT_EQ(bien.estado, 303);
  // The redirect carries the stored name, which the page needs in order to name the file after the
  // reload.
  EXPECT_EQ(bien.cabecera("location"), "/_/media?done=uploaded&what=a.gif");
  // A second file of that name is stored under the next free one, and the line names it.
  EXPECT_EQ(subir(*p, "a.gif", "y", false).cabecera("location"), "/_/media?done=uploaded&what=a-2.gif");
  Pedido sin = pedido(*p, "POST", true);
  // A body that is not multipart has no file to take, and it is refused as a bad request.
  sin.tipo = "text/plain";
  sin.cuerpo = "x";
  EXPECT_EQ(medios::subir(*p, sin).estado, 400);
}

TEST_F(MediosTest, NumberedCopiesNeverReplaceAFile) {
  auto p = panel();
  // The first file keeps its plain name and numbering begins at 2.
  EXPECT_EQ(nlohmann::json::parse(subir(*p, "a.jpg", "uno").cuerpo)["path"], "/media/a.jpg");
  EXPECT_EQ(nlohmann::json::parse(subir(*p, "a.jpg", "dos").cuerpo)["path"], "/media/a-2.jpg");
  EXPECT_EQ(base::prueba::leer_todo(sitio() / "media/a.jpg"), "uno");
  // A link in the way counts as taken and is not followed.
  fs::create_symlink(tmp_.ruta() / "fuera.jpg", sitio() / "media/a-3.jpg");
  // The link points to nothing, so a check that follows links would call a-3.jpg free. The upload
  // moves on to 4.
  EXPECT_EQ(nlohmann::json::parse(subir(*p, "a.jpg", "tres").cuerpo)["path"], "/media/a-4.jpg");
  // Writing through the link would have created its target outside the media folder.
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "fuera.jpg"));
  // Numbers 2 to 4 are already taken, by two files and the link, so this fills the rest up to 999.
  // The next upload is then refused instead of getting a-1000.jpg.
  for (int n = 5; n <= 999; ++n) tmp_.escribir("site/media/a-" + std::to_string(n) + ".jpg", "");
  const auto r = subir(*p, "a.jpg", "x");
  EXPECT_EQ(r.estado, 400);
  EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["error"], "Already exists");
}

// Each part rewrites pelmo.toml under the same panel, which works with the new settings on the
// next upload.
TEST_F(MediosTest, TheMediaFolderOfAMirrorStaysInsideTheSiteFolder) {
  tmp_.escribir("site/pelmo.toml", std::string("kind = \"static\"\nroot = \"www\"\nmedia_path = \"/files/\"\n") +
                                       std::string(kSitio));
  fs::create_directories(sitio() / "www");
  auto p = panel();
  // The address leaves out the root: the file lies in www/files/ but is served from /files/.
  EXPECT_EQ(nlohmann::json::parse(subir(*p, "a.jpg", "x").cuerpo)["path"], "/files/a.jpg");
  EXPECT_TRUE(fs::exists(sitio() / "www/files/a.jpg"));

  // The site reader refuses a way out in the text; the upload refuses one through a link.
  tmp_.escribir("site/pelmo.toml", std::string("kind = \"static\"\nmedia_path = \"../up\"\n") + std::string(kSitio));
  // 500, since the site itself cannot be read with this setting; the link case below gives 400, a
  // refusal of the upload.
  EXPECT_EQ(subir(*p, "a.jpg", "x").estado, 500);
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "up"));
  tmp_.escribir("site/pelmo.toml", std::string("kind = \"static\"\nroot = \"www\"\nmedia_path = \"/up/\"\n") +
                                       std::string(kSitio));
  // The target resolves from the link's own folder: site/www/../.. is the temporary folder, so an
  // upload that followed it would land beside the site, where the last check looks.
  fs::create_directory_symlink("../..", sitio() / "www/up");
  const auto r = subir(*p, "a.jpg", "x");
  EXPECT_EQ(r.estado, 400);
  EXPECT_NE(nlohmann::json::parse(r.cuerpo)["error"].get<std::string>().find("lies outside the site folder"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(tmp_.ruta() / "a.jpg"));
}

TEST_F(MediosTest, AFailedWriteLeavesNoFile) {
  auto p = panel();
  // A file size limit makes the write fail part way, as a full disk does.
  // Bytes written as they came, and a cleaned image written piece by piece (its comment dropped).
  const std::string grande(100000, 'x');
  // The explicit length 12 keeps the NUL bytes, at which a string made from the bare literal would
  // stop.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xFE\0\x04hi\xFF\xDA\0\x02", 12) + grande + "\xFF\xD9";
  std::vector<Respuesta> r;
  // 4096 bytes is far below the 100000 of either file, so the failure comes after part of it is
  // written. Answers are only collected here and are checked once the limit is lifted.
  base::prueba::con_archivos_de_hasta(4096, [&] {
    for (const auto& [nombre, bytes] : {std::pair{"grande.png", grande}, std::pair{"grande.jpg", jpeg}})
      r.push_back(subir(*p, nombre, bytes));
  });
  for (const auto& una : r) {
    EXPECT_EQ(una.estado, 500);
    // Although JSON was asked for, this failure answers with the system's own message as escaped
    // text, so it is not parsed.
    EXPECT_EQ(una.cuerpo, forma::esc(std::system_category().message(EFBIG)));
  }
  // Neither a truncated image nor a temporary file may stay behind.
  EXPECT_EQ(guardados(sitio() / "media"), std::vector<std::string>{});
  // Without the limit the same image is kept, cleaned.
  ASSERT_EQ(subir(*p, "grande.jpg", jpeg).estado, 200);
  // The expected file is 6 bytes shorter at the front; everything after the dropped comment is
  // kept as it was.
  EXPECT_EQ(base::prueba::leer_todo(sitio() / "media" / "grande.jpg"),
            std::string("\xFF\xD8\xFF\xDA\0\x02", 6) + grande + "\xFF\xD9");
}

TEST_F(MediosTest, FiftyConcurrentUploadsOfOneNameGiveFiftyFiles) {
  auto p = panel();
  std::vector<std::thread> hilos;
  // Sized before the threads start: each writes its own element, so no lock is needed, and the
  // results are read after the joins.
  std::vector<int> estados(50);
  // `i` is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < 50; ++i)
    hilos.emplace_back([&, i] { estados[static_cast<std::size_t>(i)] = subir(*p, "x.png", std::to_string(i)).estado; });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(std::count(estados.begin(), estados.end(), 200), 50);
  const auto archivos = guardados(sitio() / "media");
  EXPECT_EQ(archivos.size(), 50u);
  std::set<std::string> contenidos;
  for (const auto& a : archivos) contenidos.insert(base::prueba::leer_todo(sitio() / "media" / a));
  // Fifty answers of 200 would not reveal one upload overwriting another; fifty different contents
  // do.
  EXPECT_EQ(contenidos.size(), 50u);
}

// What exiftool finds of the planted metadata in a file.
std::string planted(const fs::path& archivo) {
  // The listing is written next to the examined file, so a call on the media folder leaves a .txt
  // there too.
  const fs::path salida = archivo.string() + ".txt";
  // The paths stand in single quotes, so they must not contain one.
  const std::string orden = "exiftool -a -G1 -s '" + archivo.string() + "' > '" + salida.string() + "' 2>&1";
  EXPECT_EQ(std::system(orden.c_str()), 0);
  std::string hallado;
  // The result joins the marks found, as in "GPSLatitude;Ana Autora;", so a failure tells which
  // survived. Empty means none did.
  for (const std::string_view marca : {"GPSLatitude", "Ana Autora", "comentario secreto"})
    if (base::prueba::leer_todo(salida).find(marca) != std::string::npos) hallado += std::string(marca) + ";";
  return hallado;
}

TEST_F(MediosTest, MetadataIsRemovedAndDamagedImagesRefused) {
  auto p = panel();
  for (const std::string ext : {"jpg", "png", "webp"}) {
    const fs::path origen = tmp_.ruta() / ("origen." + ext);
    // Needs ImageMagick and exiftool on the machine; a missing tool fails the assertion on the
    // command below.
    const std::string hacer = "convert -size 16x16 xc:red '" + origen.string() +
                              "' && exiftool -q -overwrite_original -GPSLatitude=12.5 -GPSLatitudeRef=S "
                              "-Artist='Ana Autora' -XMP-dc:Creator='Ana Autora' -Comment='comentario secreto' "
                              "-XMP-dc:Description='comentario secreto' '" +
                              origen.string() + "'";
    ASSERT_EQ(std::system(hacer.c_str()), 0) << ext;
    // Makes sure the marks were really planted in this format; otherwise finding none after the
    // upload would prove nothing.
    ASSERT_NE(planted(origen), "") << ext;
    const auto r = subir(*p, "foto." + ext, base::prueba::leer_todo(origen));
    ASSERT_EQ(r.estado, 200) << ext << r.cuerpo;
    EXPECT_EQ(planted(sitio() / "media" / ("foto." + ext)), "") << ext;
  }
  // The bytes begin as a JPEG and break off, so what the file carries cannot be checked. It is
  // refused, not stored as it came.
  const auto r = subir(*p, "rota.jpg", std::string("\xff\xd8\xff\xe1\xff\xff", 6));
  EXPECT_EQ(r.estado, 400);
  EXPECT_EQ(nlohmann::json::parse(r.cuerpo)["error"],
            "The image is damaged: it cannot be uploaded without checking what it carries inside");
}

TEST_F(MediosTest, ThePageListsFilesWithTheirUses) {
  // b.png is used three times, in the two fields and once in the body; "/b.png" in the title
  // counts although it lacks the media folder. <a>.png is used once, and c.png not at all.
  tmp_.escribir("site/content/page/uno.md",
                "+++\nslug = \"uno\"\nimage = \"media/b.png\"\ntitle = \"/b.png\"\n+++\n![x](media/b.png) "
                "![y](/media/<a>.png)\n");
  tmp_.escribir("site/media/b.png", "x");
  tmp_.escribir("site/media/<a>.png", "x");
  tmp_.escribir("site/media/c.png", "x");
  auto p = panel();
  const auto cuenta = medios::usos_de_medios(p->proyecto()->proyecto);
  // The count has no entry for an unused file. The page lists the folder itself and shows such a
  // file with 0 uses.
  EXPECT_EQ(cuenta, (std::map<std::string, std::uint64_t, std::less<>>{{"<a>.png", 1}, {"b.png", 3}}));

  const auto r = medios::medios(*p, pedido(*p, "GET", false));
  EXPECT_EQ(r.estado, 200);
  // Compared as one string to fix the order as well: "<" sorts before "b". Names are escaped both
  // in the address and in the text, and a single use reads "1 time".
  const std::string filas =
      "<table><tr><td><a href=\"/media/&lt;a&gt;.png\">&lt;a&gt;.png</a></td><td>used 1 time</td></tr>"
      "<tr><td><a href=\"/media/b.png\">b.png</a></td><td>used 3 times</td></tr>"
      "<tr><td><a href=\"/media/c.png\">c.png</a></td><td>used 0 times</td></tr></table>";
  EXPECT_NE(r.cuerpo.find(filas), std::string::npos) << r.cuerpo;
  EXPECT_NE(r.cuerpo.find("<form method=post action=\"/_/media\" enctype=multipart/form-data><input type=hidden "
                          "name=csrf value=\"" +
                          std::string(64, 'a') +
                          "\"><input type=file name=file aria-label=\"File to upload\"> <button>Upload</button>"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmo_panel
