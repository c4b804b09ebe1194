// The ".kv" store bytes: exact encodings, what the decoder accepts and what it refuses.
#include "keldo_core/funcion.hpp"

#include <gtest/gtest.h>

#include "base/binario.hpp"

namespace {

using namespace keldo_core::funcion;
using base::Bytes;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(AlmacenKv, BytesExactos) {
  const struct {
    Almacen almacen;
    Bytes bytes;
  } casos[] = {
      {{}, {0x00}},
      {{{b("a"), b("1")}}, {0x01, 0x01, 0x61, 0x01, 0x31}},
      // Byte order of keys: a prefix first, then unsigned order (0x80 after 0x7F).
      {{{b("ab"), b("")}, {b("a"), b("x")}, {Bytes{0x80}, Bytes{}}, {Bytes{0x7F}, Bytes{}}},
       {0x04, 0x01, 0x61, 0x01, 0x78, 0x02, 0x61, 0x62, 0x00, 0x01, 0x7F, 0x00, 0x01, 0x80, 0x00}},
  };
  for (const auto& c : casos) {
    auto cod = codificar_almacen(c.almacen);
    ASSERT_TRUE(cod);
    EXPECT_EQ(*cod, c.bytes);
    auto dec = decodificar_almacen(c.bytes);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, c.almacen);
  }
  // A value of 200 bytes takes a two-byte length.
  Almacen grande{{b("k"), Bytes(200, 7)}};
  auto cod = codificar_almacen(grande);
  ASSERT_TRUE(cod);
  EXPECT_EQ(Bytes(cod->begin(), cod->begin() + 5), (Bytes{0x01, 0x01, 0x6B, 0xC8, 0x01}));
}

TEST(AlmacenKv, DecodificaEnDesordenConRepetidasYSobrantes) {
  // Entries out of order, "a" twice (the later wins), two trailing bytes.
  const Bytes entrada = {0x03, 0x01, 0x62, 0x01, 0x32, 0x01, 0x61, 0x01, 0x31, 0x01, 0x61, 0x01, 0x33, 0xFF, 0x00};
  auto dec = decodificar_almacen(entrada);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, (Almacen{{b("a"), b("3")}, {b("b"), b("2")}}));
}

TEST(AlmacenKv, RechazaLoQueNoAlcanza) {
  const Bytes casos[] = {
      {},                                            // no count
      {0x01},                                        // one entry, nothing after
      {0x01, 0x05, 0x61},                            // key longer than the input
      {0x01, 0x01, 0x61},                            // no value
      {0x01, 0x01, 0x61, 0x02, 0x31},                // value one byte short
      {0x80},                                        // unfinished varint
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // varint too long
      {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00},    // a count far beyond the input
  };
  for (const Bytes& c : casos) {
    auto dec = decodificar_almacen(c);
    ASSERT_FALSE(dec) << testing::PrintToString(c);
    EXPECT_FALSE(dec.error().empty());
  }
}

}  // namespace

namespace {

TEST(RegistrosFuncion, EstadosDeDieciseisBits) {
  const struct {
    Bytes bytes;
    std::optional<uint16_t> estado;
  } casos[] = {
      {{0xC8, 0x01, 0x00, 0x00}, 200},
      {{0xF7, 0x03, 0x00, 0x00}, 503},
      {{0xFF, 0xFF, 0x03, 0x00, 0x00}, 65535},
      {{0x80, 0x80, 0x04, 0x00, 0x00}, std::nullopt},  // third byte above 3
      {{0xC8}, std::nullopt},                          // cut inside the integer
  };
  for (const auto& c : casos) {
    auto r = leer_respuesta(c.bytes);
    ASSERT_EQ(r.ok(), c.estado.has_value());
    if (r) {
      EXPECT_EQ(r->estado, *c.estado);
    }
  }
  EXPECT_EQ(escribir_respuesta(RespuestaFuncion{200, {}, {}}), (Bytes{0xC8, 0x01, 0x00, 0x00}));
  EXPECT_EQ(escribir_respuesta(RespuestaFuncion{503, {}, {}}), (Bytes{0xF7, 0x03, 0x00, 0x00}));
}

TEST(RegistrosFuncion, IdaYVuelta) {
  const RespuestaFuncion r{302, {{"location", "/x"}, {"set-cookie", "a"}, {"set-cookie", "b"}}, b("cuerpo")};
  Bytes bytes = escribir_respuesta(r);
  bytes.push_back(0x99);  // trailing bytes are not the reader's business
  EXPECT_EQ(*leer_respuesta(bytes), r);

  base::binario::Escritor e;
  e.texto("POST");
  e.texto("http://h/");
  e.cuenta(1);
  e.texto("a");
  e.texto("b");
  e.bytes(b(""));
  EXPECT_EQ(*leer_pedido_red(e.datos()), (PedidoRed{"POST", "http://h/", {{"a", "b"}}, {}}));
  EXPECT_FALSE(leer_pedido_red(Bytes{0x02, 0xC3, 0x28}));  // not UTF-8

  const PedidoFuncion p{"GET", "h", "/r", "q=1", {{"accept", "*/*"}}, b("x"), "192.0.2.0"};
  const Bytes esperado = {3, 'G', 'E', 'T', 1, 'h', 2, '/', 'r', 3, 'q', '=', '1', 1, 6, 'a', 'c', 'c', 'e', 'p', 't',
                          3, '*', '/', '*', 1, 'x', 9, '1', '9', '2', '.', '0', '.', '2', '.', '0'};
  EXPECT_EQ(escribir_pedido(p), esperado);
}

TEST(RegistrosFuncion, DestinoDeUnaUrl) {
  const std::pair<std::string_view, std::optional<std::string>> casos[] = {
      {"HTTPS://NODO/x", "nodo:443"},
      {"http://h:8080?q", "h:8080"},
      {"http://[::1]/", "[::1]:80"},
      {"http://[::1]:8080/a", "[::1]:8080"},
      {"http://H#frag", "h:80"},
      {"http://u:p@h/", std::nullopt},
      {"ftp://h/", std::nullopt},
      {"http://h:99999/", std::nullopt},
      {"http://h:/", std::nullopt},
      {"http:///x", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"h:80", std::nullopt},
  };
  for (const auto& [url, destino] : casos) EXPECT_EQ(destino_de(url), destino) << url;
}

TEST(RegistrosFuncion, Secretos) {
  const auto s = leer_secretos("  # comentario\r\n \t \nA = b = c\nB=\nsin igual\n C\u2003= d\u2003\r\nA2=1\nA2=2");
  EXPECT_EQ(s, (std::map<std::string, std::string>{{"A", "b = c"}, {"B", ""}, {"C", "d"}, {"A2", "2"}}));
}

}  // namespace
