// Pages rendered by a headless Chrome or Chromium: the document the browser holds once the
// page's scripts ran. One browser process per page, in a process group of its own, so that a
// page that takes too long goes with every process it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/resultado.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_absorber {

struct Render {
  std::filesystem::path chrome;
  std::chrono::milliseconds limite{60000};  // from start to exit
  std::uint64_t tiempo_virtual = 5000;      // milliseconds of virtual time for the scripts

  // The first of "google-chrome", "google-chrome-stable", "chromium", "chromium-browser",
  // "chrome" that is a regular file in a folder of PATH (names before folders).
  static std::optional<Render> del_sistema();

  // The rendered document of `url`, with `perfil` as the browser's profile folder. The browser's
  // sandbox stays on unless this process runs as root, where Chromium cannot start with it.
  base::Resultado<std::string, pelmo_core::Mensaje> dom(const std::filesystem::path& perfil, bool proxy_del_entorno,
                                                        const std::string& url) const;
};

}  // namespace pelmo_absorber
