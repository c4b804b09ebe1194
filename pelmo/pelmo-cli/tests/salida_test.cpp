// Writing an output folder: rendered and referenced files land beneath it, ".." and links
// below it are refused, files of earlier builds stay and are named as not made by this one.
#include "pelmo_cli/salida.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/prueba.hpp"
#include "lokia_localize/localize.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;
using base::prueba::leer_todo;
using pelmo_proyectar::Archivo;
using pelmo_proyectar::Pagina;

class Salida : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lokia_localize::set_locale("en-US")); }

  static pelmo_proyectar::Salida de(std::vector<Pagina> paginas) {
    pelmo_proyectar::Salida s;
    s.paginas = std::move(paginas);
    return s;
  }
  static Pagina texto(std::string ruta, std::string bytes) { return Pagina{std::move(ruta), std::move(bytes), {}}; }
  static Pagina copia(std::string ruta, const fs::path& origen) {
    return Pagina{std::move(ruta), {}, Archivo{origen, fs::file_size(origen)}};
  }

  base::prueba::CarpetaTemporal tmp_;
  const fs::path out_ = tmp_ / "out";
};

TEST_F(Salida, WritesBeneathTheFolderInPlace) {
  // Larger than one copy buffer, and not a multiple of it.
  std::string grande;
  for (std::size_t k = 0; grande.size() < 200'000; ++k) grande += std::to_string(k * 7919) + ",";
  base::prueba::escribir(tmp_ / "sitio/media/foto.jpg", grande);
  base::prueba::escribir(out_ / "viejo.html", "de antes");
  base::prueba::escribir(out_ / "media/foto.jpg", std::string(300'000, 'x'));  // longer than the new one

  auto salida = de({texto("/index.html", "hi"), texto("//a/b.css", "x"), texto("/a/./c/d.xml", "d"),
                    copia("/media/foto.jpg", tmp_ / "sitio/media/foto.jpg"), texto("/index.html", "2")});
  salida.miembros = {texto("/socios/index.html", "solo socios")};
  ASSERT_TRUE(escribir_salida(salida, out_));
  EXPECT_EQ(leer_todo(out_ / "index.html"), "2");
  EXPECT_EQ(leer_todo(out_ / "a/b.css"), "x");
  EXPECT_EQ(leer_todo(out_ / "a/c/d.xml"), "d");
  EXPECT_EQ(leer_todo(out_ / "media/foto.jpg"), grande);
  EXPECT_EQ(leer_todo(out_ / "viejo.html"), "de antes");
  EXPECT_FALSE(fs::exists(out_ / "socios"));

  // An output folder that is the site folder itself: a media file is its own destination and
  // must survive the write.
  const fs::path sitio = tmp_ / "sitio";
  ASSERT_TRUE(escribir_salida(de({copia("/media/foto.jpg", sitio / "media/foto.jpg")}), sitio));
  EXPECT_EQ(leer_todo(sitio / "media/foto.jpg"), grande);

  // A source that disappeared is named in the failure.
  auto r = escribir_salida(de({Pagina{"/ido.jpg", {}, Archivo{sitio / "ido.jpg", 1}}}), out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (sitio / "ido.jpg").string() + ": No such file or directory");
}

TEST_F(Salida, RefusesPathsLeavingTheFolder) {
  for (const char* ruta : {"/../fuera.html", "/a/../../fuera.html", "/", "/a/.."}) {
    auto r = escribir_salida(de({texto(ruta, "x")}), out_);
    ASSERT_FALSE(r) << ruta;
    EXPECT_EQ(r.error(), std::string(ruta) + ": this output path would leave the output folder; nothing written there");
  }
  EXPECT_FALSE(fs::exists(tmp_ / "fuera.html"));
}

TEST_F(Salida, NeverWritesThroughLinksOrIntoOddFiles) {
  const fs::path afuera = tmp_ / "afuera";
  base::prueba::escribir(afuera / "f.html", "mío");
  base::prueba::escribir(tmp_ / "origen.css", "copiado");
  fs::create_directories(out_);
  fs::create_directory_symlink(afuera, out_ / "a");
  fs::create_symlink(afuera / "f.html", out_ / "f.html");
  ASSERT_EQ(::mkfifo((out_ / "tubo.html").c_str(), 0600), 0);
  for (const char* ruta : {"/a/b.html", "/f.html", "/tubo.html"}) {
    EXPECT_FALSE(escribir_salida(de({texto(ruta, "x")}), out_)) << ruta;
    EXPECT_FALSE(escribir_salida(de({copia(ruta, tmp_ / "origen.css")}), out_)) << ruta;
  }
  EXPECT_EQ(fs::directory_iterator(afuera)->path().filename(), "f.html");
  EXPECT_EQ(leer_todo(afuera / "f.html"), "mío");

  // A folder that cannot be made is the system's error; a file that cannot be, its path too.
  base::prueba::escribir(out_ / "archivo", "x");
  auto r = escribir_salida(de({texto("/archivo/b.html", "x")}), out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  r = escribir_salida(de({texto("/f.html", "x")}), out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind((out_ / "f.html").string() + ": ", 0), 0u) << r.error();
}

TEST_F(Salida, NamesWhatThisOutputDidNotMake) {
  const fs::path afuera = tmp_ / "afuera";
  base::prueba::escribir(afuera / "dentro.html", "x");
  for (const char* rel : {"index.html", "a/b.css", "a/viejo.html", "z/y/viejo.xml", "ñ.html", "A.html"})
    base::prueba::escribir(out_ / rel, "x");
  fs::create_directories(out_ / "vacia");
  fs::create_directory_symlink(afuera, out_ / "enlace");
  const auto salida = de({texto("/index.html", ""), texto("//a/./b.css", ""), texto("/nunca/escrito.html", "")});
  const std::vector<std::string> esperados = {"A.html", "a/viejo.html", "enlace", "z/y/viejo.xml", "ñ.html"};
  EXPECT_EQ(ajenos(salida, out_), esperados);
  EXPECT_EQ(ajenos(salida, out_.string() + "/"), esperados);
  EXPECT_TRUE(ajenos(salida, tmp_ / "no-existe").empty());
}

}  // namespace
}  // namespace pelmo
