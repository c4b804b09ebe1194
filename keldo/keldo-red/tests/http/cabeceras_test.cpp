// Which response fields the connection layer treats apart, told a word at a time.
#include "http/cabeceras.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {
namespace {

TEST(CampoDe, NamesInAnyCaseAndNothingElse) {
  const std::pair<std::string, Campo> kNombres[] = {
      {"te", Campo::Salto},           {"date", Campo::Fecha},
      {"upgrade", Campo::Salto},      {"trailer", Campo::Salto},
      {"keep-alive", Campo::Vivo},    {"connection", Campo::Salto},
      {"content-length", Campo::Largo}, {"proxy-connection", Campo::Salto},
      {"transfer-encoding", Campo::Transferencia}};
  for (const auto& [nombre, campo] : kNombres) {
    std::string mayusculas = nombre;
    for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(campo_de(nombre), campo) << nombre;
    EXPECT_EQ(campo_de(mayusculas), campo) << mayusculas;
    // Every other byte at every place: only a letter's other case keeps the name.
    for (std::size_t i = 0; i < nombre.size(); ++i) {
      for (int b = 0; b < 256; ++b) {
        std::string otro = nombre;
        otro[i] = static_cast<char>(b);
        const bool mismo = igual_sin_caso(otro, nombre);
        ASSERT_EQ(campo_de(otro), mismo ? campo : Campo::Otro) << nombre << " byte " << b << " at " << i;
      }
    }
  }
  EXPECT_EQ(campo_de("content\rlength"), Campo::Otro);  // '\r' is '-' but for the case bit
  EXPECT_EQ(campo_de("Content-Type"), Campo::Otro);
  EXPECT_EQ(campo_de(""), Campo::Otro);
  EXPECT_TRUE(de_salto("Keep-Alive"));
  EXPECT_FALSE(de_salto("Content-Length"));
}

}  // namespace
}  // namespace keldo_red::servir
