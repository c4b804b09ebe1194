// Loading a configuration file with the site files of the `sites.d` folder beside it.
#include "keldo_core/carga.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "keldo_core/notacion.hpp"

namespace {

namespace fs = std::filesystem;
using keldo_core::carga::cargar;

// Gives each test its own folder with an empty `sites.d`; tests write what they need there and
// pass config() to the loader.
class Carga : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("keldo_carga_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left this folder behind, and stray site files would change
    // the results.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sites.d");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void escribir(const fs::path& relativa, std::string_view texto) {
    std::ofstream(dir_ / relativa, std::ios::binary) << texto;
  }
  fs::path config() const { return dir_ / "keldo.conf"; }

  fs::path dir_;
};

TEST_F(Carga, AppendsSiteFilesInPathOrderAndSkipsOtherExtensions) {
  ASSERT_EQ(keldo_core::notacion::kExtension, "conf");
  escribir("keldo.conf", R"((sites: [(names: ["principal"])]))");
  escribir("sites.d/b.conf", R"(Sitio(names: ["b"]))");
  escribir("sites.d/a.conf", R"((names: ["a"]))");
  // Neither this text nor the next is valid notation, so reading either file would turn the load
  // into an error.
  escribir("sites.d/c.txt", "no se lee");
  escribir("sites.d/d.conf.bak", "tampoco");
  auto c = cargar(config());
  ASSERT_TRUE(c.ok()) << c.error();
  std::vector<std::string> nombres;
  for (const auto& s : c->sites) nombres.push_back(s.names.at(0));
  // The main file's own site comes first. Then a.conf precedes b.conf although it was written
  // later, so the order comes from the paths.
  EXPECT_EQ(nombres, (std::vector<std::string>{"principal", "a", "b"}));
}

TEST_F(Carga, WithoutSitesFolderTheFileStandsAlone) {
  fs::remove_all(dir_ / "sites.d");
  escribir("keldo.conf", "()");
  auto c = cargar(config());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->sites.empty());
}

TEST_F(Carga, NamesTheFileThatFailed) {
  escribir("keldo.conf", "()");
  escribir("sites.d/roto.conf", "(names: [1])");
  auto c = cargar(config());
  ASSERT_FALSE(c.ok());
  // Column 10 is the 1 inside the list, counting from 1 at the opening parenthesis.
  EXPECT_EQ(c.error(), (dir_ / "sites.d/roto.conf").string() + ": 1:10: Expected string");

  // The broken site file is still in place, yet the error expected now names the main file, whose
  // failure takes precedence.
  escribir("keldo.conf", "(\xff)");
  EXPECT_EQ(cargar(config()).error(), config().string() + ": stream did not contain valid UTF-8");
  fs::remove(config());
  EXPECT_EQ(cargar(config()).error(), config().string() + ": No such file or directory");
}

// A device, a FIFO or a folder is refused before it is read; a file past the cap stops with a
// message instead of taking memory.
TEST_F(Carga, OnlyARegularFileOfBoundedSizeIsRead) {
  // Nobody writes to this FIFO, so a loader that opened it for plain reading would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "tubo.conf").c_str(), 0600), 0);
  for (const fs::path& p : {fs::path("/dev/zero"), dir_ / "tubo.conf", dir_ / "sites.d"})
    EXPECT_EQ(cargar(p).error(), p.string() + ": no es un archivo regular") << p;
  {
    // The block closes the stream, which flushes the whole file to disk before it is loaded.
    std::ofstream grande(config(), std::ios::binary);
    // The spaces alone are 16,777,217 bytes, one more than 16 MiB, and the text would otherwise be
    // a valid empty list.
    grande << "(sites: [" << std::string((16 << 20) + 1, ' ') << "])";
  }
  EXPECT_EQ(cargar(config()).error(), config().string() + ": pasa de 16 MiB");
}

}  // namespace
