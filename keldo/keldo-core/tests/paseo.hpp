// Walk tests in a few lines: a configuration written in keldo's own notation, an in-memory
// world, and the decision with the printed trace of one walk.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldo_core/marcha.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_core/traza.hpp"
#include "mundo_memoria.hpp"

namespace prueba {

inline keldo_core::modelo::Config config(std::string_view texto) {
  auto r = keldo_core::notacion::leer_config(texto);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : mensaje(r.error())) << "\n" << texto;
  return r.ok() ? *r : keldo_core::modelo::Config{};
}

// One site named "intranet" with the given routes.
inline keldo_core::modelo::Config con_rutas(std::string_view rutas) {
  return config("(sites: [(names: [\"intranet\"], routes: [" + std::string(rutas) + "])])");
}

struct Paseo {
  keldo_core::marcha::Decision decision;
  std::vector<std::string> lineas;
};

inline Paseo andar(const keldo_core::modelo::Config& c, const keldo_core::marcha::Pedido& p,
                   const keldo_core::marcha::Mundo& mundo) {
  keldo_core::traza::Lista lista;
  Paseo paseo{keldo_core::marcha::decidir(c, p, mundo, lista), {}};
  for (const auto& r : lista.renglones) paseo.lineas.push_back(keldo_core::traza::texto(r));
  return paseo;
}

inline Paseo andar(const keldo_core::modelo::Config& c, std::string uri, const keldo_core::marcha::Mundo& mundo) {
  return andar(c, keldo_core::marcha::Pedido::get("intranet", std::move(uri)), mundo);
}

inline Paseo andar(const keldo_core::modelo::Config& c, std::string uri) {
  return andar(c, std::move(uri), MundoMemoria{});
}

}  // namespace prueba
