// The panel's HTTP/1.1 server, on a TCP address or a unix stream socket (behind keldo's
// proxy), built on keldo's own engine: its header and idle deadlines apply, each request's body
// is gathered whole within the limit `Panel::tope_de` gives from the request's head, a TCP peer
// holds at most 32 connections at once, and `Panel::atender` runs on the engine's blocking
// pool. A failed accept pauses 50 ms and serving goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

class Escucha {
 public:
  // Binds "host:port" (a name is resolved first; the first address wins). A failure is
  // "{direccion}: {why}".
  static base::Resultado<std::unique_ptr<Escucha>, std::string> tcp(std::string_view direccion,
                                                                    std::shared_ptr<Panel> panel);
  // Removes a socket left at `ruta` (nothing else: a regular file there makes the bind fail)
  // and binds there. A failure is the system's error text.
  static base::Resultado<std::unique_ptr<Escucha>, std::string> unix(const std::filesystem::path& ruta,
                                                                     std::shared_ptr<Panel> panel);
  ~Escucha();  // stops accepting, lets open requests finish

  std::uint16_t puerto() const;  // the TCP port bound; 0 on a unix socket
  // Serves until the process ends.
  [[noreturn]] void para_siempre();

  struct Impl;
  explicit Escucha(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Bind, then serve for ever; they return only with the message of a failed start.
base::Resultado<void, std::string> servir_tcp(std::string_view direccion, std::shared_ptr<Panel> panel);
base::Resultado<void, std::string> servir_unix(const std::filesystem::path& ruta, std::shared_ptr<Panel> panel);

}  // namespace pelmo_panel
