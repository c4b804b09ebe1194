// The crawler's client refuses before anything is sent: a redirect its caller does not follow,
// and a connection to an internal address when those are not allowed.
#include "cliente.hpp"

#include <gtest/gtest.h>

#include "servidor_prueba.hpp"

namespace pelmo_absorber {
namespace {

Cliente::Ajustes ajustes(std::optional<bool> internas) {
  return {"prueba", false, std::chrono::milliseconds(10000), 1u << 20, internas};
}

TEST(Cliente, InternalAddressesOnlyWhenAllowed) {
  prueba::Servidor s([](const std::string&) { return prueba::Servidor::respuesta(200, "x", "text/plain"); });
  const auto siempre = [](const std::string&) { return true; };
  auto cerrado = Cliente::nuevo(ajustes(false));
  ASSERT_TRUE(cerrado);
  auto r = (*cerrado)->get(s.base(), siempre);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, ErrorPedido::Tipo::Interna);
  EXPECT_EQ(r.error().texto, "127.0.0.1");
  for (const std::string& p : s.pedidos()) EXPECT_EQ(p, "") << "connected, but refused before the request was sent";

  auto decide = Cliente::nuevo(ajustes(std::nullopt));  // the first connection, on loopback, allows loopback
  ASSERT_TRUE(decide);
  auto bien = (*decide)->get(s.base(), siempre);
  ASSERT_TRUE(bien);
  EXPECT_EQ(bien->cuerpo, "x");
}

TEST(Cliente, RedirectsFollowedOnlyWhenTheCallerSays) {
  prueba::Servidor s([](const std::string& o) {
    if (o == "/a") return prueba::Servidor::respuesta(302, "", "text/plain", "Location: /b\r\n");
    if (o == "/b") return prueba::Servidor::respuesta(302, "", "text/plain", "Location: http://otro.example/c\r\n");
    return prueba::Servidor::respuesta(200, "fin", "text/plain");
  });
  auto c = Cliente::nuevo(ajustes(std::nullopt));
  ASSERT_TRUE(c);
  auto r = (*c)->get(s.base() + "a", [](const std::string& d) { return d.find("otro.example") == std::string::npos; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, ErrorPedido::Tipo::Fuera);
  EXPECT_EQ(r.error().texto, "http://otro.example/c");
  EXPECT_EQ(s.pedidos(), (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
}  // namespace pelmo_absorber
