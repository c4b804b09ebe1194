// Lookups from many threads while another thread changes the locale and registers an
// override: every answer is one locale's whole text, never a torn or missing one. Run it
// under ThreadSanitizer (-DSANITIZE=thread) to check the locking itself.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "entorno_prueba.hpp"
#include "lokia_localize/localize.hpp"

namespace lokia_localize {
namespace {

using Concurrencia = EstadoLimpio;

TEST_F(Concurrencia, LookupsWhileTheLocaleChanges) {
  const std::set<std::string> nombres = {"Español", "Runasimi", "English"};
  const std::set<std::string> conteos = {"2 errores", "2 pantasqa", "2 errors"};
  std::atomic<bool> fin{false};
  std::atomic<int> malas{0};

  std::vector<std::thread> lectores;
  for (int k = 0; k < 8; ++k) {
    lectores.emplace_back([&, k] {
      for (int i = 0; !fin.load() || i < 200; ++i) {
        if (!nombres.count(t("pelmo-lang-self"))) ++malas;
        if (!conteos.count(t_n("pelmo-cli-errors", "n", 2))) ++malas;
        if (t_args_en(k % 2 ? "en" : "qu", "pelmo-login-wait", {{"s", "1"}}).find(" 1 s") == std::string::npos) ++malas;
        if (!nombres.count(t_en("es", "pelmo-lang-self"))) ++malas;
        (void)current_locale();
        (void)known_locales();
      }
    });
  }
  std::thread cambiador([&] {
    const char* locales[] = {"es-PE", "qu-PE", "en-US"};
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(set_locale(locales[i % 3]));
      if (i % 50 == 0) {
        ASSERT_TRUE(register_override("en-US", "pelmo-def-warning = warning\n"));
      }
      (void)best_match("en-GB");
    }
    fin = true;
  });
  cambiador.join();
  for (std::thread& l : lectores) l.join();
  EXPECT_EQ(malas.load(), 0);
  EXPECT_TRUE(avisos().empty());
}

}  // namespace
}  // namespace lokia_localize
