/*
 * Sends part of a file over a plain socket with sendfile, waiting for room whenever the socket is
 * full, and reports the outcome of a single transfer to the handler.
 */
#include "flujo.hpp"

#include <sys/sendfile.h>

#include <boost/asio/post.hpp>

namespace keldo_red::escucha {

namespace {

// Completions never run inside the call that starts the operation.
void completar(asio::any_io_executor hebra, AlTransferir listo, ErrorAsio e, std::size_t n) {
  asio::post(hebra, [listo = std::move(listo), e, n]() mutable { std::move(listo)(e, n); });
}

// One sendfile as soon as the socket takes bytes.
template <class Socket>
void intentar(Socket& s, int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo) {
  for (;;) {
    // sendfile advances this copy, not the descriptor's own file position, so sends sharing one
    // descriptor do not disturb each other.
    off_t posicion = static_cast<off_t>(desde);
    const ssize_t n = ::sendfile(s.native_handle(), fd, &posicion, cuenta);
    // A short count is success: if 100 bytes are asked for and 40 go out, the handler gets 40 and
    // the rest needs another call.
    if (n >= 0) return completar(s.get_executor(), std::move(listo), {}, static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return completar(s.get_executor(), std::move(listo), ErrorAsio(errno, boost::system::system_category()), 0);
    s.async_wait(Socket::wait_write,
                 [&s, fd, desde, cuenta, listo = std::move(listo)](ErrorAsio e) mutable {
                   // Already inside the wait's completion, so no post is needed.
                   if (e) return std::move(listo)(e, 0);
                   intentar(s, fd, desde, cuenta, std::move(listo));
                 });
    return;
  }
}

}  // namespace

void Flujo::enviar_archivo(int, uint64_t, std::size_t, AlTransferir listo) {
  completar(get_executor(), std::move(listo), asio::error::operation_not_supported, 0);
}

template <class Socket>
void FlujoSocket<Socket>::enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo) {
  ErrorAsio e;
  // On a blocking socket sendfile would stall the loop's thread instead of returning EAGAIN.
  if (!s_.native_non_blocking()) s_.native_non_blocking(true, e);
  if (e) return completar(get_executor(), std::move(listo), e, 0);
  intentar(s_, fd, desde, cuenta, std::move(listo));
}

template class FlujoSocket<asio::ip::tcp::socket>;
template class FlujoSocket<asio::local::stream_protocol::socket>;

}  // namespace keldo_red::escucha
