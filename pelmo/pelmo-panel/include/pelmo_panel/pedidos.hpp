// The panel's way of sending mail: the order page tells a buyer their order was shipped,
// the newsletter goes out once per subscriber. One sender serves every request handler, so
// an implementation must be safe to call from several threads at once. Failures come back
// as a text the caller records or shows; nothing is retried or queued.
#pragma once

#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace pelmo_panel::pedidos {

class Cartero {
 public:
  virtual ~Cartero();

  // One plain-text message to one recipient.
  virtual base::Resultado<void, std::string> enviar(std::string_view para, std::string_view asunto,
                                                    std::string_view texto) const = 0;
  // One newsletter issue, carrying the one-click unsubscribe headers for `baja`.
  virtual base::Resultado<void, std::string> enviar_boletin(std::string_view para, std::string_view asunto,
                                                            std::string_view texto, std::string_view baja) const = 0;
};

}  // namespace pelmo_panel::pedidos
