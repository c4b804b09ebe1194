// A read buffer whose short read tells Asio's reactor that the socket is drained. Asio starts
// each stream read with a speculative recv unless the last one was exhausted, and it counts only
// a read of 0 bytes as exhausted: a connection that reads a request, answers and reads again
// pays a recv failing with EAGAIN per request. Reading into an `Agotable`, a read that filled
// less than the buffer ends the speculation, as it does in servers that keep a "ready" flag:
// the next read waits for the reactor's next readiness event for the socket, which any byte
// arriving after the short read raises (the registration is edge-triggered), so nothing is
// missed.
#pragma once

#include <boost/asio/buffer.hpp>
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
    const bool flujo = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(), o->flags_, flujo, o->ec_,
                                        o->bytes_transferred_))
      return not_done;
    return flujo && o->bytes_transferred_ < o->buffer_.size() ? done_and_exhausted : done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  boost::asio::mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
