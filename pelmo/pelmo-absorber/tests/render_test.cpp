#include "pelmo_absorber/render.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/prueba.hpp"

namespace pelmo_absorber {
namespace {

// Sets PATH (or unsets it) for one test and puts the old value back.
class ConPath {
 public:
  explicit ConPath(const char* valor) {
    if (const char* v = std::getenv("PATH")) antes_ = v;
    if (valor) ::setenv("PATH", valor, 1);
    else ::unsetenv("PATH");
  }
  ~ConPath() {
    if (antes_) ::setenv("PATH", antes_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> antes_;
};

TEST(DelSistema, NamesBeforeFolders) {
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("uno/chromium", "");
  tmp.escribir("dos/google-chrome", "");  // not executable: only being a regular file counts
  std::filesystem::create_directories(tmp / "tres/chrome");  // a folder never counts
  const std::string path = (tmp / "tres").string() + ":" + (tmp / "uno").string() + ":" + (tmp / "dos").string();
  {
    ConPath p(path.c_str());
    auto r = Render::del_sistema();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chrome, tmp / "dos/google-chrome");
    EXPECT_EQ(r->limite, std::chrono::seconds(60));
    EXPECT_EQ(r->tiempo_virtual, 5000u);
    // Not executable: starting it fails with the path and the system's error.
    auto d = r->dom(tmp.ruta(), false, "http://x.localhost/");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().en("en-US"), (tmp / "dos/google-chrome").string() + ": Permission denied");
  }
  {
    ConPath p(nullptr);
    EXPECT_FALSE(Render::del_sistema());
  }
  {
    const std::string solo_tres = (tmp / "tres").string();
    ConPath p(solo_tres.c_str());
    EXPECT_FALSE(Render::del_sistema());
  }
}

}  // namespace
}  // namespace pelmo_absorber
