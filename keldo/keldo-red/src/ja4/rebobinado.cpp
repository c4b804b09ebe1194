#include "rebobinado.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "keldo_red/ja4.hpp"

namespace keldo_red::ja4 {

namespace asio = boost::asio;
using escucha::ErrorAsio;

boost::asio::awaitable<base::Resultado<Hola, ErrorAsio>> leer_hola(escucha::Flujo& tcp) {
  Hola h;
  h.leido.resize(kCabeceraRegistro);
  ErrorAsio e;
  co_await asio::async_read(tcp, asio::buffer(h.leido), asio::redirect_error(asio::use_awaitable, e));
  if (e) co_return base::fallo(e);
  const size_t largo = size_t{h.leido[3]} << 8 | h.leido[4];
  if (h.leido[0] != 22 || largo > kRegistroMaximo) co_return h;
  h.leido.resize(kCabeceraRegistro + largo);
  co_await asio::async_read(tcp, asio::buffer(h.leido.data() + kCabeceraRegistro, largo),
                            asio::redirect_error(asio::use_awaitable, e));
  if (e) co_return base::fallo(e);
  h.huella = de_hola(std::span<const uint8_t>(h.leido).subspan(kCabeceraRegistro), 't');
  co_return h;
}

void Rebobinado::leer(escucha::asio::mutable_buffer destino, escucha::AlTransferir listo) {
  if (pos_ >= buf_.size()) {
    tcp_->leer(destino, std::move(listo));
    return;
  }
  const size_t n = std::min(destino.size(), buf_.size() - pos_);
  std::memcpy(destino.data(), buf_.data() + pos_, n);
  pos_ += n;
  if (pos_ == buf_.size()) base::Bytes().swap(buf_), pos_ = 0;
  // Never completes inside the call, as a socket read would not.
  asio::post(get_executor(), [listo = std::move(listo), n]() mutable { std::move(listo)(ErrorAsio{}, n); });
}

}  // namespace keldo_red::ja4
