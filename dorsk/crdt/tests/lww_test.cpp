/*
 * Checks the conflict rule of the map and the exact bytes of both the map and the register.
 * Expected encodings are spelled out in hex, so a change of format fails here even if writing and
 * reading still agree with each other.
 */
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "crdt/map.hpp"
#include "crdt/register.hpp"

namespace {

using crdt::map::LwwMap;
using crdt::map::Valor;

Valor valor(std::uint8_t b) {
  Valor v;
  v.fill(b);
  return v;
}

TEST(LwwMap, WriteWinsOnlyWithAStrictlyGreaterPair) {
  struct Caso {
    std::uint64_t lamport, replica;
    bool gana;
  };
  // Against the stored (5, 2): an equal pair loses, a higher replica breaks the tie, and a lower
  // lamport loses even with replica 9.
  for (const Caso& c : std::initializer_list<Caso>{{5, 2, false}, {5, 3, true}, {4, 9, false}, {6, 0, true}}) {
    LwwMap m;
    m.set("main", valor(1), 5, 2);
    m.set("main", valor(2), c.lamport, c.replica);
    const auto& slot = m.slots().at("main");
    EXPECT_EQ(*slot.valor, c.gana ? valor(2) : valor(1)) << c.lamport << "," << c.replica;
    EXPECT_EQ(slot.lamport, c.gana ? c.lamport : 5u);
  }
  LwwMap m;
  m.set("nueva", valor(3), 0, 0);
  EXPECT_EQ(m.visibles(), (std::vector<std::pair<std::string, Valor>>{{"nueva", valor(3)}}));
}

TEST(LwwMap, AnEmptySlotIsNeverListedAndYieldsOnlyToNewerWrites) {
  // Slot "b" without a value at lamport 7, as another writer left it.
  const base::Bytes b = base::desde_hex("0201620007000361626301" + std::string(64, 'a') + "0100").valor();
  // The bytes read as count 2; key "b", tag 0, stamp (7, 0); then key "abc", tag 1, 32 bytes of
  // AA, stamp (1, 0).
  auto m = LwwMap::deserializar(b);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->visibles().size(), 1u);
  EXPECT_EQ(m->visibles()[0].first, "abc");
  // Lamport 6 is below the empty slot's 7, so replica 99 does not help.
  m->set("b", valor(1), 6, 99);
  EXPECT_EQ(m->visibles().size(), 1u);
  m->set("b", valor(1), 8, 0);
  EXPECT_EQ(m->visibles()[0], (std::pair<std::string, Valor>{"abc", valor(0xAA)}));
  EXPECT_EQ(m->visibles()[1], (std::pair<std::string, Valor>{"b", valor(1)}));
}

TEST(LwwMap, EncodesKeysInByteOrder) {
  LwwMap m;
  m.set("main", valor(2), 1, 1);
  // 300 needs two varint bytes: its low seven bits with the continuation bit give ac, the rest
  // gives 02.
  m.set("b", valor(1), 300, 2);
  m.set("B", valor(3), 1, 1);
  const base::Bytes b = m.serializar();
  EXPECT_EQ(base::hex(b), "03" "0142" "01" + base::hex(valor(3)) + "0101" + "0162" "01" + base::hex(valor(1)) +
                              "ac0202" + "046d61696e" "01" + base::hex(valor(2)) + "0101");
  auto leido = LwwMap::deserializar(b);
  ASSERT_TRUE(leido.ok());
  EXPECT_EQ(*leido, m);
}

TEST(LwwRegister, RoundTripsItsThreeFields) {
  // 2^63 takes ten varint bytes, so the register is 5 + 10 + 1 = 16 bytes and each shorter prefix
  // must fail.
  const crdt::register_::LwwRegister r{"main", 1ull << 63, 7};
  const base::Bytes b = r.serializar();
  EXPECT_EQ(base::hex(b).substr(0, 10), "046d61696e");
  EXPECT_EQ(crdt::register_::LwwRegister::deserializar(b).valor(), r);
  for (std::size_t n = 0; n < b.size(); ++n) {
    EXPECT_FALSE(crdt::register_::LwwRegister::deserializar(base::VistaBytes(b).first(n)).ok()) << n;
  }
}

}  // namespace
