// Whole Caddyfiles that the other server accepts and that translate fully: their configuration
// text passes validation and reads back equal.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/prueba.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_core/validar.hpp"
#include "keldo_importar/importar.hpp"
#include "peer.hpp"

namespace keldo_importar {
namespace {

// Each fixture takes the whole trip: the peer must accept it, the import must leave nothing
// unreported as untranslated, and the written configuration must read back as an equal record
// before it is validated. The ASSERT checks guard the dereferences that follow them, so a failure
// there ends the loop and the remaining fixtures go untested.
TEST(IdaVuelta, FullyTranslatedFixturesValidateAndReadBackEqual) {
  std::size_t vistos = 0;
  for (const auto& e : std::filesystem::directory_iterator(FIXTURES_DIR)) {
    if (e.path().extension() != ".caddyfile") continue;
    ++vistos;
    const std::string texto = base::prueba::leer_todo(e.path());
    std::string dijo;
    EXPECT_TRUE(prueba::caddy_acepta(texto, &dijo)) << e.path() << "\n" << dijo;
    auto r = desde_caddyfile(texto);
    ASSERT_TRUE(r) << e.path();
    for (const NoDicho& n : r->sin_decir) ADD_FAILURE() << e.path() << ": línea " << n.linea << ": " << n.mensaje;
    auto escrito = keldo_core::notacion::escribir_config(r->config);
    ASSERT_TRUE(escrito) << e.path();
    auto leido = keldo_core::notacion::leer_config(*escrito);
    ASSERT_TRUE(leido) << e.path() << ": " << keldo_core::notacion::mensaje(leido.error());
    EXPECT_EQ(*leido, r->config) << e.path();
    auto valido = keldo_core::validar::validar(*leido);
    if (!valido)
      for (const auto& p : valido.error()) ADD_FAILURE() << e.path() << ": " << keldo_core::validar::mensaje(p);
  }
  // Without a minimum, an empty fixtures folder would run the loop zero times and pass.
  EXPECT_GE(vistos, 4u);
}

}  // namespace
}  // namespace keldo_importar
