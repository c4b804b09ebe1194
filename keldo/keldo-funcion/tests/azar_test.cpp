// Hostile input, bounded and seeded: random and mutated bytes through every reader of the
// function records, the ".kv" decoder, the daemon's replies, and module loading and running.
// Meant to run under AddressSanitizer and UBSan (make test SAN=1), where a read out of bounds
// fails the run.
#include <gtest/gtest.h>

#include <random>

#include "base/archivo.hpp"
#include "keldo_core/funcion.hpp"
#include "lokia_verbo_daemon/cliente.hpp"
#include "motor.hpp"

namespace {

std::vector<uint8_t> al_azar(std::mt19937& g, size_t maximo) {
  std::vector<uint8_t> v(std::uniform_int_distribution<size_t>(0, maximo)(g));
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST(Azar, LectoresDeRegistros) {
  std::mt19937 g(12345);
  for (int i = 0; i < 5000; ++i) {
    const auto bytes = al_azar(g, 64);
    (void)keldo_core::funcion::leer_respuesta(bytes);
    (void)keldo_core::funcion::leer_pedido_red(bytes);
    (void)keldo_core::funcion::decodificar_almacen(bytes);
    (void)lokia_verbo_daemon::wire::leer(bytes);
  }
}

TEST(Azar, ModulosMutados) {
  std::mt19937 g(777);
  const keldo_funcion::motor::Anfitriona registrar{"registrar", {keldo_funcion::motor::Tipo::I32, keldo_funcion::motor::Tipo::I32}, {}, [](auto, auto, auto) {}};
  int compilados = 0;
  for (const char* nombre : {"hola", "programas", "casos", "varios"}) {
    const auto original = *base::leer_archivo(std::string(MODULOS_DIR) + "/" + nombre + ".wasm");
    for (int i = 0; i < 150; ++i) {
      auto bytes = original;
      const int cambios = std::uniform_int_distribution<int>(1, 4)(g);
      for (int k = 0; k < cambios; ++k)
        bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(g)] = static_cast<uint8_t>(g());
      std::string error;
      const keldo_funcion::motor::Freno freno;
      auto m = keldo_funcion::motor::compilar(bytes, error);
      if (!m) {
        EXPECT_FALSE(error.empty());
        continue;
      }
      ++compilados;
      for (char caso : {'0', '1', '7', 'G', 'M'})
        (void)keldo_funcion::motor::correr(*m, 100000, {registrar}, {1, static_cast<uint8_t>(caso)}, freno);
    }
  }
  for (int i = 0; i < 300; ++i) {
    std::string error;
    EXPECT_FALSE(keldo_funcion::motor::compilar(al_azar(g, 200), error));
  }
  EXPECT_GT(compilados, 0);
}

}  // namespace
