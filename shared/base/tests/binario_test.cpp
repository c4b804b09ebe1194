/*
 * Pins the wire format by writing values with Escritor and comparing the exact bytes, then reading
 * them back with Lector and comparing values or error codes. A Lector walks one buffer from front
 * to back, so reads have to follow the order of the writes, and terminar succeeds only when
 * nothing is left over. Malformed inputs are spelled out as bytes, each with the error it must
 * give. A last test drives the readers in random order over random buffers.
 */
#include "base/binario.hpp"

#include <gtest/gtest.h>

#include <random>

namespace base::binario {
namespace {

// Runs the given writes on a fresh Escritor and moves the finished buffer out of it, which ends
// the writer's use.
Bytes escrito(auto&& escribir) {
  Escritor e;
  escribir(e);
  return std::move(e).datos();
}

TEST(Binario, VarintsUseTheShortestForm) {
  struct Caso { std::uint64_t valor; Bytes bytes; };
  // Seven bits go in each byte, lowest group first, and the top bit says that more follow. For 300
  // the low group is 0x2C, written 0xAC, and 300 >> 7 leaves 0x02. UINT64_MAX fills nine groups
  // (63 bits) and leaves one bit for the tenth byte.
  for (const Caso& c : std::initializer_list<Caso>{
           {0, {0x00}},
           {127, {0x7F}},
           {128, {0x80, 0x01}},
           {300, {0xAC, 0x02}},
           {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}}) {
    EXPECT_EQ(escrito([&](Escritor& e) { e.varint(c.valor); }), c.bytes) << c.valor;
    Lector l(c.bytes);
    auto v = l.u64();
    ASSERT_TRUE(v) << c.valor;
    EXPECT_EQ(*v, c.valor);
    EXPECT_TRUE(l.terminar());
  }
}

TEST(Binario, RefusesBadVarints) {
  struct Caso { const char* nombre; Bytes bytes; int ancho; ErrorBinario error; };
  // The last byte's room depends on the width. In a u32 the fifth byte holds bits 28 to 31, so
  // 0x0F is its maximum and 0x1F sets bit 32. In a u16 the third byte holds bits 14 and 15, so
  // 0x04 sets bit 16.
  for (const Caso& c : std::initializer_list<Caso>{
           {"eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 64, ErrorBinario::VarintInvalido},
           {"tenth byte above 1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 64,
            ErrorBinario::VarintInvalido},
           {"u32 in six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 32, ErrorBinario::VarintInvalido},
           {"u32 overflow", {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, 32, ErrorBinario::VarintInvalido},
           {"u16 overflow", {0xFF, 0xFF, 0x04}, 16, ErrorBinario::VarintInvalido},
           {"truncated", {0x80}, 64, ErrorBinario::Truncado},
           {"empty", {}, 64, ErrorBinario::Truncado}}) {
    Lector l(c.bytes);
    ErrorBinario e = c.ancho == 64   ? l.u64().error()
                     : c.ancho == 32 ? l.u32().error()
                                     : l.u16().error();
    EXPECT_EQ(e, c.error) << c.nombre;
  }
  // The upper limit itself must pass: 127 + (127 << 7) + (3 << 14) = 65535.
  Bytes u16_max{0xFF, 0xFF, 0x03};
  EXPECT_EQ(*Lector(u16_max).u16(), 0xFFFF);
}

TEST(Binario, TextsBytesOptionsAndVariants) {
  Bytes b = escrito([](Escritor& e) {
    e.texto("añil");
    e.bytes(std::vector<std::uint8_t>{1, 2, 3});
    e.opcion(false);
    e.opcion(true);
    e.byte(7);
    e.variante(1);
    std::uint8_t arr[4] = {9, 8, 7, 6};
    e.fijo(arr);
  });
  // Lengths count bytes, not characters: "añil" is prefixed with 5 because ñ takes two. The fixed
  // array has no prefix at all, so its reader must already know the size, as arreglo<4> does.
  EXPECT_EQ(b, (Bytes{5, 'a', 0xC3, 0xB1, 'i', 'l', 3, 1, 2, 3, 0, 1, 7, 1, 9, 8, 7, 6}));
  Lector l(b);
  EXPECT_EQ(*l.texto(), "añil");
  EXPECT_EQ(*l.bytes(), (Bytes{1, 2, 3}));
  EXPECT_FALSE(*l.opcion());
  EXPECT_TRUE(*l.opcion());
  EXPECT_EQ(*l.byte(), 7);
  EXPECT_EQ(*l.variante(2), 1u);
  EXPECT_EQ((*l.arreglo<4>()), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
  EXPECT_TRUE(l.terminar());
}

TEST(Binario, RefusesMalformedValues) {
  struct Caso { const char* nombre; Bytes bytes; ErrorBinario error; };
  // A name that matches no branch ends at terminar. The error is taken without a check for
  // success, so each input given here must be one that fails.
  auto leer = [](const Bytes& b, const char* que) -> ErrorBinario {
    Lector l(b);
    std::string_view q = que;
    if (q == "texto") return l.texto().error();
    if (q == "bytes") return l.bytes().error();
    if (q == "opcion") return l.opcion().error();
    if (q == "variante") return l.variante(2).error();
    if (q == "cuenta") return l.cuenta(8).error();
    if (q == "largo2") return l.bytes_de_largo(2).error();
    return l.terminar().error();
  };
  EXPECT_EQ(leer({5, 'a', 'b'}, "texto"), ErrorBinario::Truncado);
  EXPECT_EQ(leer({2, 0xC3, 0x28}, "texto"), ErrorBinario::Utf8Invalido);
  EXPECT_EQ(leer({2, 0xC0, 0x80}, "texto"), ErrorBinario::Utf8Invalido);  // overlong NUL
  // The length decodes to 4294967295 while no byte follows it.
  EXPECT_EQ(leer({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "bytes"), ErrorBinario::Truncado);
  EXPECT_EQ(leer({2}, "opcion"), ErrorBinario::OpcionInvalida);
  EXPECT_EQ(leer({2}, "variante"), ErrorBinario::VarianteInvalida);
  // A huge count over a short input is refused before anything is allocated for it.
  EXPECT_EQ(leer({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0}, "cuenta"), ErrorBinario::Truncado);
  EXPECT_EQ(leer({0}, "terminar"), ErrorBinario::Sobrante);
  // A length other than the one asked for is LargoInvalido, whether smaller or larger; the right
  // length with too few bytes behind it is Truncado.
  EXPECT_EQ(leer({1, 7}, "largo2"), ErrorBinario::LargoInvalido);
  EXPECT_EQ(leer({3, 7, 7, 7}, "largo2"), ErrorBinario::LargoInvalido);
  EXPECT_EQ(leer({2, 7}, "largo2"), ErrorBinario::Truncado);
}

// Random and mutated inputs through every reader: errors are fine, crashes and reads past the
// end are not (this test is what the sanitizer build exists for).
TEST(Binario, HostileInputNeverCrashes) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(12345);
  for (int vuelta = 0; vuelta < 20000; ++vuelta) {
    Bytes b(rng() % 40);
    // At least a quarter of the bytes are 0xFF, which keeps varints going and can't occur in
    // UTF-8, so the error paths are reached often.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    Lector l(b);
    // A failed read doesn't stop the loop, so readers also run on a Lector that has just reported
    // an error.
    for (int paso = 0; paso < 12 && l.restante() > 0; ++paso) {
      switch (rng() % 8) {
        case 0: (void)l.u64(); break;
        case 1: (void)l.u16(); break;
        case 2: (void)l.texto(); break;
        case 3: (void)l.bytes(); break;
        case 4: (void)l.opcion(); break;
        case 5: (void)l.variante(3); break;
        case 6: if (auto n = l.cuenta(2)) for (std::size_t i = 0; i < *n; ++i) (void)l.u32(); break;
        case 7: (void)l.arreglo<32>(); break;
      }
      ASSERT_LE(l.posicion(), b.size());
    }
  }
}

}  // namespace
}  // namespace base::binario
