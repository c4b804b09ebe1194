// A wait for a socket's readability after OpenSSL found it empty, without the EPOLL_CTL_MOD that
// Asio's `async_wait` issues at every start (one system call per wait, so per keep-alive request).
// Started as a receive into an `EsperaLectura`, the operation reads nothing: it completes at the
// reactor's next readiness event for the socket and reports the socket drained, so the next wait
// queues without touching the socket either. It is started only after a read that left the socket
// empty (OpenSSL's, before it asks to wait, or one that brought fewer bytes than it asked for),
// and the registration is edge-triggered: a byte that arrives after that raises an event, and one
// that arrived before it already marked the socket ready (the wait then completes at once and the
// stream reads again). Only for stream sockets.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

namespace keldo_red::tls {

// The buffer's single byte is never written; it only keeps the receive from counting as empty.
struct EsperaLectura : boost::asio::mutable_buffer {
  explicit EsperaLectura(unsigned char& nada) : mutable_buffer(&nada, 1) {}
};

}  // namespace keldo_red::tls

namespace boost::asio::detail {

template <>
class reactive_socket_recv_op_base<keldo_red::tls::EsperaLectura> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type, socket_ops::state_type,
                               const keldo_red::tls::EsperaLectura&, socket_base::message_flags,
                               func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func) {}

  static status do_perform(reactor_op* base) {
    base->bytes_transferred_ = 0;
    return done_and_exhausted;
  }
};

}  // namespace boost::asio::detail
