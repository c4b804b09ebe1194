// A clean localization state per test: fresh process-wide state, the system override
// directory and XDG_CONFIG_HOME inside a temporary folder, no locale variables, and the
// warnings captured instead of printed. Everything is restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "estado.hpp"
#include "lokia_localize/diagnostico.hpp"
#include "lokia_localize/overrides.hpp"

namespace lokia_localize {

// Environment variables and the localization state belong to the whole process, so tests built on
// this fixture must not overlap within one process.
class EstadoLimpio : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs this writable string and not a
    // temporary.
    std::string plantilla = (std::filesystem::temp_directory_path() / "lokia-XXXXXX").string();
    ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
    raiz_ = plantilla;
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XDG_CONFIG_HOME", "HOME"}) {
      const char* actual = getenv(v);
      // nullopt records "not set", which is different from set but empty; TearDown uses it to
      // choose between unsetenv and setenv.
      guardadas_[v] = actual ? std::optional<std::string>(actual) : std::nullopt;
      // HOME keeps its value: the absolute XDG_CONFIG_HOME set below takes precedence over it when
      // the user's override directory is looked up.
      if (std::string_view(v) != "HOME") unsetenv(v);
    }
    setenv("XDG_CONFIG_HOME", (raiz_ / "config").c_str(), 1);
    sistema_anterior_ = system_overrides_dir();
    set_system_overrides_dir(sistema());
    // The callback holds this fixture's address, so TearDown has to put the earlier one back
    // before the fixture is destroyed.
    diagnostico_anterior_ = set_diagnostico([this](const Aviso& a) {
      std::lock_guard l(cerrojo_);
      avisos_.push_back(a);
    });
    detalle::reiniciar();
  }

  void TearDown() override {
    detalle::reiniciar();
    set_diagnostico(diagnostico_anterior_);
    set_system_overrides_dir(sistema_anterior_);
    for (const auto& [v, valor] : guardadas_) {
      if (valor)
        setenv(v.c_str(), valor->c_str(), 1);
      else
        unsetenv(v.c_str());
    }
    std::filesystem::remove_all(raiz_);
  }

  std::filesystem::path sistema() const { return raiz_ / "sistema"; }
  // Must match the path that the library derives from XDG_CONFIG_HOME, or files written here would
  // not be found.
  std::filesystem::path usuario() const { return raiz_ / "config/nubra/locales"; }

  static void escribir(const std::filesystem::path& ruta, std::string_view texto) {
    std::filesystem::create_directories(ruta.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // escribir returns.
    std::ofstream(ruta, std::ios::binary) << texto;
  }

  // Returns a copy under the lock, because lookups on other threads may be adding warnings.
  std::vector<Aviso> avisos() {
    std::lock_guard l(cerrojo_);
    return avisos_;
  }
  void olvidar_avisos() {
    std::lock_guard l(cerrojo_);
    avisos_.clear();
  }

  // Root of the temporary folder; TearDown deletes it with everything inside.
  std::filesystem::path raiz_;

 private:
  std::map<std::string, std::optional<std::string>> guardadas_;
  std::filesystem::path sistema_anterior_;
  Diagnostico diagnostico_anterior_;
  std::mutex cerrojo_;
  std::vector<Aviso> avisos_;
};

}  // namespace lokia_localize
