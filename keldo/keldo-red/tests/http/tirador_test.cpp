/*
 * Runs eight coroutines on one event loop, where each drains a stretch of the same file through
 * one shared pool, then compares what each gathered with the matching slice of the contents. Every
 * coroutine writes to its own text and error slot, and the test reads the slots only after the
 * loop has run out of work.
 */
#include "http/tirador.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "carpeta_temporal.hpp"
#include "keldo_red/piscina.hpp"

namespace keldo_red::cuerpo {
namespace {

namespace asio = boost::asio;

// A failure is stored but does not leave the loop: only `fin` returns, so a body that fails must
// still yield `fin` afterwards.
asio::awaitable<void> tirar(Tirador& t, std::string& salida, std::optional<std::error_code>& error) {
  for (;;) {
    Paso p = co_await t.siguiente();
    if (p.clase == Paso::Clase::datos) salida += base::como_texto(p.datos);
    if (p.clase == Paso::Clase::fallo) error = p.error;
    if (p.clase == Paso::Clase::fin) co_return;
  }
}

TEST(Tirador, ACoroutineDrainsPoolReadBodies) {
  CarpetaTemporal tmp;
  std::string contenido(500000, '\0');
  // The pattern repeats every 256 bytes, and the starts 0, 1000, ... 7000 fall at eight different
  // phases of it, so a body read from another's offset would not match.
  for (size_t i = 0; i < contenido.size(); ++i) contenido[i] = static_cast<char>(i * 7);
  const auto ruta = tmp.escribir("f", contenido);
  Piscina piscina(2);
  asio::io_context io;
  // Sized before the coroutines start, since they keep references to the elements.
  std::vector<std::string> salidas(8);
  std::vector<std::optional<std::error_code>> errores(8);
  std::vector<std::unique_ptr<Tirador>> tiradores;
  for (size_t i = 0; i < salidas.size(); ++i) {
    auto c = archivo(base::Descriptor(::open(ruta.c_str(), O_RDONLY)), i * 1000, 400000, &piscina);
    ASSERT_TRUE(c.ok());
    tiradores.push_back(std::make_unique<Tirador>(std::move(*c)));
    asio::co_spawn(io, tirar(*tiradores.back(), salidas[i], errores[i]), asio::detached);
  }
  io.run();
  for (size_t i = 0; i < salidas.size(); ++i) {
    EXPECT_FALSE(errores[i]);
    EXPECT_EQ(salidas[i], contenido.substr(i * 1000, 400000)) << i;
  }
}

}  // namespace
}  // namespace keldo_red::cuerpo
