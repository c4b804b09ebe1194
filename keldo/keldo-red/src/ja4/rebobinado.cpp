#include "rebobinado.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keldo_red/ja4.hpp"

namespace keldo_red::ja4 {

namespace asio = boost::asio;
using escucha::ErrorAsio;

namespace {

constexpr size_t kLecturaPrimera = 2048;

// Reads until `hola.leido` holds at least `cuantos` bytes; what a read brings beyond them stays
// there too, for the TLS library, which takes every byte read.
asio::awaitable<ErrorAsio> leer_hasta(escucha::Flujo& tcp, Hola& hola, size_t& tengo, size_t cuantos) {
  ErrorAsio e;
  while (tengo < cuantos) {
    const size_t n = co_await tcp.async_read_some(asio::buffer(hola.leido.data() + tengo, hola.leido.size() - tengo),
                                                  asio::redirect_error(asio::use_awaitable, e));
    if (!e && n == 0) e = asio::error::eof;
    if (e) co_return e;
    tengo += n;
  }
  co_return e;
}

}  // namespace

boost::asio::awaitable<base::Resultado<Hola, ErrorAsio>> leer_hola(escucha::Flujo& tcp) {
  Hola h;
  // Room for a usual ClientHello; a larger one's announced length makes more. A client that
  // connects and says nothing holds no more than this until the head time-out.
  h.leido.resize(kLecturaPrimera);
  size_t tengo = 0;
  if (auto e = co_await leer_hasta(tcp, h, tengo, kCabeceraRegistro)) co_return base::fallo(e);
  const size_t largo = size_t{h.leido[3]} << 8 | h.leido[4];
  if (h.leido[0] == 22 && largo <= kRegistroMaximo) {
    if (h.leido.size() < kCabeceraRegistro + largo) h.leido.resize(kCabeceraRegistro + largo);
    if (auto e = co_await leer_hasta(tcp, h, tengo, kCabeceraRegistro + largo)) co_return base::fallo(e);
  }
  h.leido.resize(tengo);
  if (const auto m = h.mensaje(); !m.empty()) h.huella = de_hola(m, 't');
  co_return h;
}

std::span<const uint8_t> Hola::mensaje() const {
  if (leido.size() < kCabeceraRegistro || leido[0] != 22) return {};
  const size_t largo = size_t{leido[3]} << 8 | leido[4];
  if (largo > kRegistroMaximo || leido.size() < kCabeceraRegistro + largo) return {};
  return std::span<const uint8_t>(leido).subspan(kCabeceraRegistro, largo);
}

}  // namespace keldo_red::ja4
