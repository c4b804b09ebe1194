#include "rebobinado.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keldo_red/ja4.hpp"

namespace keldo_red::ja4 {

namespace asio = boost::asio;
using escucha::ErrorAsio;

namespace {

constexpr size_t kLecturaPrimera = 2048;

}  // namespace

boost::asio::awaitable<base::Resultado<Hola, ErrorAsio>> leer_hola(escucha::Flujo& tcp) {
  Hola h;
  // Room for a usual ClientHello; a larger one's announced length makes more. A client that
  // connects and says nothing holds no more than this until the head time-out.
  h.leido.resize(kLecturaPrimera);
  // The header first, then a handshake record's whole payload; what a read brings beyond them
  // stays there too, for the TLS library, which takes every byte read.
  size_t tengo = 0, quiero = kCabeceraRegistro;
  bool cabecera = false;
  ErrorAsio e;
  while (tengo < quiero) {
    const size_t n = co_await tcp.async_read_some(asio::buffer(h.leido.data() + tengo, h.leido.size() - tengo),
                                                  asio::redirect_error(asio::use_awaitable, e));
    if (!e && n == 0) e = asio::error::eof;
    if (e) co_return base::fallo(e);
    h.agotado = n < h.leido.size() - tengo;
    tengo += n;
    if (!cabecera && tengo >= kCabeceraRegistro) {
      cabecera = true;
      const size_t largo = size_t{h.leido[3]} << 8 | h.leido[4];
      if (h.leido[0] == 22 && largo <= kRegistroMaximo) {
        quiero = kCabeceraRegistro + largo;
        if (h.leido.size() < quiero) h.leido.resize(quiero);
      }
    }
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
