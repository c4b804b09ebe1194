/*
 * Queues tasks on a thread pool of at least one thread; destruction blocks until the queued work
 * is done.
 */
#include "keldo_red/piscina.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "piscina_asio.hpp"

namespace keldo_red {

Piscina::Piscina(unsigned hilos) : impl_(std::make_unique<Impl>(std::max(hilos, 1u))) {}

Piscina::~Piscina() { impl_->hilos.join(); }

void Piscina::enviar(std::function<void()> tarea) { boost::asio::post(impl_->hilos, std::move(tarea)); }

}  // namespace keldo_red
