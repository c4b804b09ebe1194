// Writing an output folder: paths land beneath it, ".." and links below it are refused,
// files of earlier builds stay.
#include "pelmo_cli/salida.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "lokia_localize/localize.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;

class Salida : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lokia_localize::set_locale("en-US"));
    std::string plantilla = (fs::temp_directory_path() / "pelmo-salida-XXXXXX").string();
    tmp_ = ::mkdtemp(plantilla.data());
    out_ = tmp_ / "out";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  static std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path tmp_, out_;
};

TEST_F(Salida, WritesBeneathTheFolderInPlace) {
  fs::create_directories(out_);
  std::ofstream(out_ / "viejo.html") << "de antes";
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> archivos = {
      {"/index.html", {'h', 'i'}}, {"//a/b.css", {'x'}}, {"/a/./c/d.xml", {'d'}}, {"/index.html", {'2'}}};
  ASSERT_TRUE(escribir_salida(archivos, out_));
  EXPECT_EQ(leer(out_ / "index.html"), "2");
  EXPECT_EQ(leer(out_ / "a/b.css"), "x");
  EXPECT_EQ(leer(out_ / "a/c/d.xml"), "d");
  EXPECT_EQ(leer(out_ / "viejo.html"), "de antes");
}

TEST_F(Salida, RefusesPathsLeavingTheFolder) {
  for (const char* ruta : {"/../fuera.html", "/a/../../fuera.html", "/", "/a/.."}) {
    const std::vector<std::pair<std::string, std::string>> archivos = {{ruta, "x"}};
    auto r = escribir_salida(archivos, out_);
    ASSERT_FALSE(r) << ruta;
    EXPECT_EQ(r.error(), std::string(ruta) + ": this output path would leave the output folder; nothing written there");
  }
  EXPECT_FALSE(fs::exists(tmp_ / "fuera.html"));
}

TEST_F(Salida, NeverFollowsLinksBelowTheFolder) {
  const fs::path afuera = tmp_ / "afuera";
  fs::create_directories(afuera);
  fs::create_directories(out_);
  fs::create_directory_symlink(afuera, out_ / "a");
  fs::create_symlink(afuera / "f.html", out_ / "f.html");
  for (const char* ruta : {"/a/b.html", "/f.html"}) {
    const std::vector<std::pair<std::string, std::string>> archivos = {{ruta, "x"}};
    EXPECT_FALSE(escribir_salida(archivos, out_)) << ruta;
  }
  EXPECT_TRUE(fs::is_empty(afuera));

  // A folder that cannot be made is the system's error; a file that cannot be, its path too.
  std::ofstream(out_ / "archivo") << "x";
  auto r = escribir_salida(std::vector<std::pair<std::string, std::string>>{{"/archivo/b.html", "x"}}, out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  r = escribir_salida(std::vector<std::pair<std::string, std::string>>{{"/f.html", "x"}}, out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind((out_ / "f.html").string() + ": ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace pelmo
