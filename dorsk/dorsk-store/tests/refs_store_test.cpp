// Branches, HEAD, the Lamport counter and the replica; a stamp stored ahead of the counter no
// longer keeps a branch from moving.
#include <gtest/gtest.h>

#include "repo_ayuda.hpp"

namespace dorsk_store::refs_store {
namespace {

using prueba_repo::abrir;
using prueba_repo::id_de;

// Each test gets its own fixture and so a new repository. The order of the members matters: `r` is
// opened inside `t`, and `refs` refers into `r`, so the folder must be built first and removed
// last.
struct Refs : ::testing::Test {
  base::prueba::CarpetaTemporal t;
  repo::PersistentRepo r = abrir(t / "r");
  KvRefsStore& refs = r.refs;

  // A failed read and an absent key both come back as empty bytes, so comparing with a nonempty
  // value fails for either.
  base::Bytes valor(std::string_view k) {
    auto v = refs.arbol().get(base::vista(k));
    return v.ok() && *v ? **v : base::Bytes{};
  }
  // Writes raw bytes under a name, past the store's own encoding, so that tests can plant short or
  // damaged values.
  void poner(std::string_view k, base::VistaBytes v) { ASSERT_TRUE(refs.arbol().insert(base::vista(k), v).ok()); }
};

TEST_F(Refs, ANewRepositoryHasNoNames) {
  EXPECT_EQ(*refs.cabeza_o_defecto(), "principal");
  EXPECT_FALSE(*refs.cabeza());
  EXPECT_FALSE(*refs.rama("principal"));
  EXPECT_TRUE(refs.listar_ramas()->empty());
  EXPECT_EQ(*refs.replica(), 0u);
  EXPECT_EQ(*refs.lamport_next(), 1u);
  EXPECT_EQ(*refs.lamport_next(), 2u);
  // The counter is stored as eight bytes, lowest first, and holds the last number given out.
  EXPECT_EQ(valor("lamport"), (base::Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
  // A value that is not eight bytes long counts as zero, so the next number is 1 and not 10.
  poner("lamport", base::Bytes{9, 0, 0, 0});
  EXPECT_EQ(*refs.lamport_next(), 1u);
}

TEST_F(Refs, TheReplicaIsGivenOnce) {
  ASSERT_TRUE(refs.asegurar_replica(3).ok());
  // A replica that is already set is kept, and the second request succeeds without effect.
  ASSERT_TRUE(refs.asegurar_replica(7).ok());
  EXPECT_EQ(*refs.replica(), 3u);
  poner("replica", base::Bytes{1});
  EXPECT_EQ(*refs.replica(), 0u);
}

TEST_F(Refs, MovingABranchAndHead) {
  ASSERT_TRUE(refs.fijar_rama("principal", id_de("c1")).ok());
  EXPECT_EQ(**refs.rama("principal"), id_de("c1"));
  // Moving a branch takes one number from the counter and moving HEAD takes the next, so both draw
  // on the same sequence.
  EXPECT_EQ(valor("lamport"), (base::Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(refs.fijar_cabeza("otra").ok());
  EXPECT_EQ(**refs.cabeza(), "otra");
  EXPECT_EQ(valor("lamport"), (base::Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
  for (auto n : {"b", "a", "ab"}) ASSERT_TRUE(refs.fijar_rama(n, id_de(n)).ok());
  std::vector<std::string> nombres;
  for (const auto& [n, id] : *refs.listar_ramas()) nombres.push_back(n);
  EXPECT_EQ(nombres, (std::vector<std::string>{"a", "ab", "b", "principal"}));
}

TEST_F(Refs, AStampStoredAheadOfTheCounterIsPassed) {
  // The branch carries stamp (5, 0) but the counter was lost: the move still takes effect.
  crdt::map::LwwMap m;
  m.set("principal", id_de("viejo"), 5, 0);
  ASSERT_TRUE(refs.guardar_ramas(m).ok());
  // The missing counter alone would give 1, which loses to the stored 5. The move must pass the
  // stored stamp and use 6, and saving that in the counter makes the next number 7.
  ASSERT_TRUE(refs.fijar_rama("principal", id_de("nuevo")).ok());
  EXPECT_EQ(**refs.rama("principal"), id_de("nuevo"));
  EXPECT_EQ(refs.ramas_map()->slots().at("principal").lamport, 6u);
  EXPECT_EQ(*refs.lamport_next(), 7u);

  // The same for HEAD, which is replaced whatever its stamp.
  poner("head", crdt::register_::LwwRegister{"x", 40, 9}.serializar());
  // The stored stamp 40 is ahead of the counter, which stands at 7, so the new one is 41. The
  // replica is 0 because none was set here.
  ASSERT_TRUE(refs.fijar_cabeza("y").ok());
  EXPECT_EQ(**refs.head_reg(), (crdt::register_::LwwRegister{"y", 41, 0}));
}

TEST_F(Refs, TheMapKeepsTheGreaterStamp) {
  struct Caso {
    std::uint64_t lamport, replica;
    bool gana;
  };
  // Stamps compare by Lamport number first and by replica on a tie: (9, 6) beats (9, 5), and (10,
  // 0) beats both. An equal stamp keeps the value already there.
  for (const Caso& c : std::initializer_list<Caso>{{9, 5, false}, {9, 4, false}, {9, 6, true}, {10, 0, true}}) {
    crdt::map::LwwMap m;
    m.set("r", id_de("antes"), 9, 5);
    m.set("r", id_de("despues"), c.lamport, c.replica);
    EXPECT_EQ(*m.slots().at("r").valor, c.gana ? id_de("despues") : id_de("antes")) << c.lamport << "," << c.replica;
  }
}

TEST_F(Refs, DamagedValuesAreReportedNotGuessed) {
  poner("head", base::Bytes{0xff});
  EXPECT_EQ(mensaje(refs.cabeza().error()), "objeto/árbol: HEAD corrupto");
  // The default name is for an absent HEAD only; a damaged one stays an error.
  EXPECT_FALSE(refs.cabeza_o_defecto().ok());
  // Writing reads the old value first, so it fails as well and leaves the damaged bytes in place.
  EXPECT_FALSE(refs.fijar_cabeza("x").ok());
  // Announces five entries and holds none.
  poner("ramas", base::Bytes{5});
  EXPECT_EQ(mensaje(refs.rama("a").error()), "objeto/árbol: ramas corruptas");
  EXPECT_FALSE(refs.listar_ramas().ok());
  EXPECT_FALSE(refs.fijar_rama("a", id_de("a")).ok());
}

TEST_F(Refs, ARemovedBranchIsAbsent) {
  // A slot without a value, as another replica would store it.
  base::binario::Escritor w;
  w.cuenta(1);
  w.texto("quitada");
  w.opcion(false);
  w.varint(3);
  w.varint(1);
  poner("ramas", std::move(w).datos());
  // The read succeeds and the inner value is empty: a slot without a value looks like a branch
  // that never existed, and it is left out of the listing.
  EXPECT_FALSE(*refs.rama("quitada"));
  EXPECT_TRUE(refs.listar_ramas()->empty());
}

}  // namespace
}  // namespace dorsk_store::refs_store
