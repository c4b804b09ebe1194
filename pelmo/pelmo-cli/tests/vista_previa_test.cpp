/*
 * Checks that huella_fechas gives a new value when visible files change and the same one when only
 * dot names do, and that configuracion builds a one-site configuration from an address and a
 * folder. The fingerprint cases come from a table, each run in its own temporary folder. The
 * configuration test descends level by level, its ASSERT checks guarding the indexing and
 * dereferencing that follow.
 */
#include "pelmo_cli/vista_previa.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/prueba.hpp"

namespace pelmo::vista {
namespace {

namespace fs = std::filesystem;

struct Caso {
  const char* nombre;
  std::function<void(const fs::path&)> cambio;
  bool cambia;
};

// Adds five seconds to the stored time instead of using the current one, so the stamp differs even
// where file times are coarse. The file must exist, or last_write_time throws.
void tocar(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }

TEST(HuellaFechas, CambiaConLoQueSeVeYNoConLoOculto) {
  const Caso casos[] = {
      {"more bytes", [](const fs::path& d) { base::prueba::escribir(d / "content/a.md", "longer text"); }, true},
      {"touched", [](const fs::path& d) { tocar(d / "content/a.md"); }, true},
      {"new file deep down", [](const fs::path& d) { base::prueba::escribir(d / "x/y/z.txt", "z"); }, true},
      {"inside a dot-folder", [](const fs::path& d) { base::prueba::escribir(d / ".pelmo/cache", "c"); }, false},
      {"touched in a dot-folder", [](const fs::path& d) { tocar(d / ".git/HEAD"); }, false},
      {"a dot-file", [](const fs::path& d) { base::prueba::escribir(d / "content/.a.md.swp", "s"); }, false},
  };
  for (const Caso& caso : casos) {
    base::prueba::CarpetaTemporal d;
    d.escribir("content/a.md", "text");
    // Written before the first fingerprint because one case only touches this file.
    d.escribir(".git/HEAD", "ref");
    const uint64_t antes = huella_fechas(d.ruta());
    // Two readings of an unchanged folder must agree, or a difference after the change would prove
    // nothing.
    EXPECT_EQ(antes, huella_fechas(d.ruta())) << caso.nombre;
    caso.cambio(d.ruta());
    EXPECT_EQ(huella_fechas(d.ruta()) != antes, caso.cambia) << caso.nombre;
  }
}

TEST(HuellaFechas, UnaCarpetaQueNoExisteDaCero) { EXPECT_EQ(huella_fechas("/nonexistent/pelmo-site"), 0u); }

TEST(Configuracion, SirveLaCarpetaEnTodasLasRutas) {
  namespace m = keldo_core::modelo;
  const m::Config c = configuracion("127.0.0.1:8040", "/tmp/p/3");
  ASSERT_EQ(c.listen.size(), 1u);
  // Comparing whole values also holds the fields not named here to their defaults.
  EXPECT_EQ(c.listen[0], (m::Escucha{.address = "127.0.0.1:8040"}));
  ASSERT_EQ(c.sites.size(), 1u);
  EXPECT_EQ(c.sites[0].names, std::vector<std::string>{"*"});
  EXPECT_EQ(c.sites[0].tls.tipo, m::TlsSitio::Tipo::Off);
  ASSERT_EQ(c.sites[0].routes.size(), 1u);
  const m::Ruta& r = c.sites[0].routes[0];
  EXPECT_TRUE(r.match.es_todo());
  ASSERT_EQ(r.actions.size(), 1u);
  const auto* f = std::get_if<m::accion::Files>(&r.actions[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->root, "/tmp/p/3");
  EXPECT_EQ(f->index, std::vector<std::string>{"index.html"});
  EXPECT_TRUE(f->try_.empty());
  EXPECT_FALSE(f->browse || f->hidden);
  EXPECT_TRUE(c.logs.empty() && c.snippets.empty() && !c.store && c.limits == m::Limites{});
}

}  // namespace
}  // namespace pelmo::vista
