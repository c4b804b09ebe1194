// The absorb report's platform and old-address lines, in en-US.
#include "pelmo_cli/absorber.hpp"

#include <gtest/gtest.h>

#include "lokia_localize/localize.hpp"
#include "pelmo_cli/consola.hpp"

namespace pelmo {
namespace {

using pelmo_absorber::Informe;
using pelmo_absorber::Plataforma;

// Gives both tests one way to read what a report function prints. The locale is fixed in SetUp
// because the expected texts are literal English.
struct Lineas : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(lokia_localize::set_locale("en-US")); }
  template <typename F>
  static std::string salida(F&& f) {
    std::string out, err;
    {
      // The inner block ends the capture before err is compared and out is returned. Output on
      // standard error fails the test.
      consola::Captura c(out, err);
      f();
    }
    EXPECT_EQ(err, "");
    return out;
  }
};

TEST_F(Lineas, Platform) {
  Informe i;
  EXPECT_EQ(salida([&] { plataforma(i, false); }), "  platform: other (hand-made or not recognized)\n");
  i.plataforma = Plataforma::Wix;
  // The warning hangs on the second argument: the same Wix report printed with true loses it.
  const std::string aviso = "  ⚠ Wix builds the page with JavaScript: without --render the copy may come out empty\n";
  EXPECT_EQ(salida([&] { plataforma(i, false); }), "  platform: Wix\n" + aviso);
  EXPECT_EQ(salida([&] { plataforma(i, true); }), "  platform: Wix\n");
  i.plataforma = Plataforma::WordPress;
  i.ajenos_traidos = 3;
  // Given as c, a, b and expected as a, b, c, so the printed order is alphabetical.
  i.dominios_ajenos = {"c.example", "a.example", "b.example"};
  EXPECT_EQ(salida([&] { plataforma(i, false); }),
            "  platform: WordPress\n  3 assets from other domains, under /ext/<domain>/\n"
            "  ⚠ the copy still loads assets from 3 other domains: a.example b.example c.example "
            "(--external-assets brings them in)\n");
}

TEST_F(Lineas, OldAddresses) {
  Informe i;
  EXPECT_EQ(salida([&] { viejas(i); }), "  0 old addresses in _redirects (keldo serves them from the tree)\n");
  i.viejas = {{"/a", "/b/"}, {"/feed/", "/"}};
  // The second line counts this list apart from viejas: /tag/x/ is here and not there. While it is
  // empty, that line is left out.
  i.sin_destino = {"/feed/", "/tag/x/"};
  EXPECT_EQ(salida([&] { viejas(i); }),
            "  2 old addresses in _redirects (keldo serves them from the tree)\n"
            "  2 without a page of their own go to the home page or the index: /feed/ /tag/x/\n");
}

}  // namespace
}  // namespace pelmo
