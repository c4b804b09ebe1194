#include "compuerta.hpp"

namespace keldo_red::servir {

namespace {

// Keeps the gate with its loop, so that whoever holds the loop finds it without a table.
class Servicio final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit Servicio(boost::asio::execution_context& c) : service(c) {}
  const std::shared_ptr<Compuerta> compuerta = std::make_shared<Compuerta>();

 private:
  void shutdown() override {}
};

}  // namespace

std::shared_ptr<Compuerta> Compuerta::de(boost::asio::execution_context& bucle) {
  return boost::asio::use_service<Servicio>(bucle).compuerta;
}

}  // namespace keldo_red::servir
