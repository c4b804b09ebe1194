// The pool's Asio face, for the library's own code that wants its executor.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "keldo_red/piscina.hpp"

namespace keldo_red {

struct Piscina::Impl {
  explicit Impl(unsigned hilos) : hilos(hilos) {}
  boost::asio::thread_pool hilos;
};

}  // namespace keldo_red
