// A read buffer whose short read tells Asio's reactor that the socket is drained. Asio starts
// each stream read with a speculative recv unless the last one was exhausted, and it counts only
// a read of 0 bytes as exhausted: a connection that reads a request, answers and reads again
// pays a recv failing with EAGAIN per request. Reading into an `Agotable`, a read that leaves
// the socket empty ends the speculation, as it does in servers that keep a "ready" flag: the
// next read waits for the reactor's next readiness event for the socket, which any byte
// arriving later raises (the registration is edge-triggered), so nothing is missed.
//
// One `recvmmsg` makes two reads: the data, then one byte more. Only the second failing tells
// that the socket is empty; a peer's end (the second reads 0 bytes) may have come with the
// data in the same event, and no later event would tell of it, so the next read tries the
// socket at once. A byte that came in between is kept after the data.
#pragma once

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

namespace keldo_red::escucha {

struct Agotable : boost::asio::mutable_buffer {
  explicit Agotable(boost::asio::mutable_buffer b) : mutable_buffer(b) {}
};

}  // namespace keldo_red::escucha

namespace boost::asio::detail {

template <>
class reactive_socket_recv_op_base<keldo_red::escucha::Agotable> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const keldo_red::escucha::Agotable& buffer,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    auto* d = static_cast<char*>(o->buffer_.data());
    const std::size_t n = o->buffer_.size();
    const bool flujo = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!flujo || n < 2) {
      if (!socket_ops::non_blocking_recv1(o->socket_, d, n, o->flags_, flujo, o->ec_, o->bytes_transferred_))
        return not_done;
      return flujo && o->bytes_transferred_ == 0 ? done_and_exhausted : done;
    }
    iovec partes[2] = {{d, n - 1}, {d + n - 1, 1}};
    mmsghdr m[2] = {};
    m[0].msg_hdr.msg_iov = &partes[0];
    m[0].msg_hdr.msg_iovlen = 1;
    m[1].msg_hdr.msg_iov = &partes[1];
    m[1].msg_hdr.msg_iovlen = 1;
    int leidos;
    do {
      leidos = ::recvmmsg(o->socket_, m, 2, o->flags_, nullptr);
    } while (leidos < 0 && errno == EINTR);
    o->bytes_transferred_ = 0;
    if (leidos < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;
      o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
      return done;
    }
    const std::size_t k = m[0].msg_len;
    if (k == 0) {
      o->ec_ = boost::asio::error::eof;
      return done_and_exhausted;
    }
    o->bytes_transferred_ = k;
    // The second read found the socket empty (or failed: the error meets the next write, or the
    // deadline a read waits under).
    if (leidos == 1) return done_and_exhausted;
    if (m[1].msg_len == 0) return done;          // the peer's end is next
    if (k < n - 1) d[k] = d[n - 1];
    o->bytes_transferred_ = k + 1;
    return done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  boost::asio::mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
