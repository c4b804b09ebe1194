/*
 * Checks commits from their bytes up to the graph that stores them. Small helpers build commits
 * from fixed keys and repeated-byte ids, so the inputs are the same on each run. The tests cover
 * encoding, round trips, both kinds of seal, and insertion and ordering in the graph. Ids link
 * these parts: a signature is made over the id, parents are named by it, and the graph is keyed by
 * it.
 */
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_commit/grafo.hpp"
#include "dorsk_core/identity.hpp"

namespace {

using dorsk_commit::commit::Commit;
using dorsk_commit::commit::CommitFirmado;
using dorsk_commit::commit::Id;
using dorsk_commit::grafo::ErrorGrafo;
using dorsk_commit::grafo::GrafoCommits;
using dorsk_core::identity::Keypair;
using format::firma::CoFirma;
using format::firma::Umbral;

// Repeating one byte makes the order of two ids plain: id_de(1) sorts before id_de(2).
Id id_de(std::uint8_t b) {
  Id id;
  id.fill(b);
  return id;
}

Keypair clave(std::uint8_t b) {
  dorsk_core::identity::Semilla s;
  s.fill(b);
  return Keypair::from_seed(s);
}

// Signs the id rather than the encoding; VerifiesItsSeal shows that a signature over the canonical
// bytes is refused.
CommitFirmado firmar(const Commit& c, const Keypair& k) {
  return CommitFirmado{c, k.sign(c.id())};
}

// Author and tree are fixed, so two results differ in id only through parents, time or message.
CommitFirmado hecho(std::vector<Id> padres, std::uint64_t tiempo, std::string mensaje = "m") {
  const Keypair k = clave(1);
  return firmar(Commit::nuevo(k.clave_publica(), std::move(padres), id_de(0xA0), std::move(mensaje), tiempo), k);
}

TEST(Commit, ParentsAreSortedAndDeduplicatedSoOrderDoesNotMatter) {
  const Id a = id_de(1), b = id_de(2);
  const Commit c = Commit::nuevo(id_de(9), {b, a, b}, id_de(3), "m", 1);
  EXPECT_EQ(c.padres, (std::vector<Id>{a, b}));
  EXPECT_EQ(c.id(), Commit::nuevo(id_de(9), {a, b}, id_de(3), "m", 1).id());
  EXPECT_EQ(c.version, 1u);
}

TEST(Commit, EncodingFollowsItsFieldTable) {
  const Commit primero = Commit::nuevo(id_de(9), {}, id_de(3), "hola", 300);
  const base::Bytes b = primero.bytes_canonicos();
  // version, author, parent count 00, tree, "hola", 300 as a varint (ac 02), nothing more.
  EXPECT_EQ(base::hex(b), "01" + base::hex(id_de(9)) + "00" + base::hex(id_de(3)) + "04686f6c61" + "ac02");

  Commit v2 = primero;
  v2.version = 2;
  const base::Bytes b2 = v2.bytes_canonicos();
  // Version 2 appends one byte here, 00 for the absent intent; the version itself still takes one
  // byte.
  ASSERT_EQ(b2.size(), b.size() + 1);
  EXPECT_EQ(b2.back(), 0x00);
  EXPECT_NE(v2.id(), primero.id());

  // An intent in memory is not encoded outside version 2.
  Commit v1_con = primero;
  v1_con.intencion = dorsk_commit::intencion::IntencionEstructurada{};
  EXPECT_EQ(v1_con.bytes_canonicos(), b);
}

TEST(CommitFirmado, RoundTripsBothVersionsAndSeals) {
  Commit v2 = Commit::nuevo(id_de(9), {id_de(1)}, id_de(3), "intención", 7);
  v2.version = 2;
  // The empty middle text checks that an empty element survives and does not shift the one after
  // it.
  v2.intencion = dorsk_commit::intencion::IntencionEstructurada{"a", "b", true, "c", {"x", "", "z"}};
  const Keypair k = clave(4);
  // The co-signers' keys in the last case are filler ids and one signature is value-initialised,
  // so the round trip tests form alone, not verification.
  std::vector<CommitFirmado> casos = {
      hecho({}, 5), firmar(v2, k),
      CommitFirmado{v2, Umbral{2, {CoFirma{id_de(5), k.sign(v2.id())}, CoFirma{id_de(6), {}}}}}};
  for (const CommitFirmado& c : casos) {
    base::Bytes b = c.serializar();
    b.push_back(0xEE);  // trailing bytes are ignored
    auto leido = CommitFirmado::deserializar(b);
    ASSERT_TRUE(leido.ok());
    EXPECT_EQ(*leido, c);
  }
  // The seal never enters the id.
  EXPECT_EQ(casos[1].id(), casos[2].id());
  EXPECT_EQ(casos[1].id(), v2.id());

  // A version-3 commit decodes; only the graph refuses it.
  Commit v3 = casos[0].commit;
  v3.version = 3;
  // The seal was made for the version 1 commit, so decoding must not depend on the signature
  // matching.
  auto leido = CommitFirmado::deserializar(CommitFirmado{v3, casos[0].sello}.serializar());
  ASSERT_TRUE(leido.ok());
  GrafoCommits g;
  EXPECT_EQ(g.agregar(*leido).error(), ErrorGrafo::VersionDesconocida);
}

TEST(CommitFirmado, VerifiesItsSeal) {
  const Keypair autor = clave(1), b = clave(2), c = clave(3);
  const Commit commit = Commit::nuevo(autor.clave_publica(), {}, id_de(3), "m", 1);
  const Id id = commit.id();
  const auto cofirma = [&](const Keypair& k) { return CoFirma{k.clave_publica(), k.sign(id)}; };
  // Names the key of c but carries a signature by b, so the signature is genuine yet belongs to
  // another key.
  const CoFirma falsa{c.clave_publica(), b.sign(id)};
  struct Caso {
    std::string nombre;
    format::firma::SelloAutor sello;
    bool valido;
  };
  // The threshold of 1 passes though its co-signer b is not the author, while two valid signatures
  // by b do not meet a threshold of 2. A threshold of 0 is refused even though zero co-signatures
  // would reach it.
  for (const Caso& caso : std::vector<Caso>{
           {"firma del autor", autor.sign(id), true},
           {"firma de otro", b.sign(id), false},
           {"firma de la codificación", autor.sign(commit.bytes_canonicos()), false},
           {"umbral 2 de 2", Umbral{2, {cofirma(b), cofirma(c)}}, true},
           {"umbral 1 de 1", Umbral{1, {cofirma(b)}}, true},
           {"umbral 0", Umbral{0, {}}, false},
           {"clave repetida", Umbral{2, {cofirma(b), cofirma(b)}}, false},
           {"una no verifica", Umbral{2, {cofirma(b), falsa}}, false},
           {"sin cofirmas", Umbral{1, {}}, false}}) {
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((CommitFirmado{commit, caso.sello}.verificar()), caso.valido) << caso.nombre;
  }
}

TEST(CommitFirmado, SignatureVerifiesWithOpenssl) {
  base::prueba::CarpetaTemporal dir;
  const Keypair k = clave(8);
  const CommitFirmado c = firmar(Commit::nuevo(k.clave_publica(), {}, id_de(3), "m", 1), k);
  const Id id = c.id();
  const auto& firma = std::get<format::firma::Firma>(c.sello);
  // Ed25519's SubjectPublicKeyInfo is a fixed prefix before the raw key.
  auto der = base::desde_hex("302a300506032b6570032100").valor();
  // 12 prefix bytes plus the 32-byte key make 44; the length byte 2a is 42, the bytes after the
  // first two.
  der.insert(der.end(), k.clave_publica().begin(), k.clave_publica().end());
  const auto pub = dir.escribir("pub.der", base::como_texto(der));
  const auto msg = dir.escribir("id", base::como_texto(id));
  const auto sig = dir.escribir("sig", base::como_texto(firma));
  const std::string orden = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + pub.string() + " -rawin -in " +
                            msg.string() + " -sigfile " + sig.string();
  EXPECT_EQ(base::prueba::ejecutar(orden + " >/dev/null").codigo, 0);
  // Replacing the message under the same path makes the same command fail, which shows that the
  // earlier success depended on the signed id.
  dir.escribir("id", base::como_texto(id_de(1)));
  EXPECT_NE(base::prueba::ejecutar(orden + " >/dev/null 2>&1").codigo, 0);
}

TEST(Grafo, AddsACommitOnlyAfterItsParentsAndOnce) {
  GrafoCommits g;
  const CommitFirmado raiz = hecho({}, 1);
  const CommitFirmado hijo = hecho({raiz.id()}, 2);
  EXPECT_EQ(g.agregar(hijo).error(), ErrorGrafo::PadreAusente);
  EXPECT_TRUE(g.commits().empty());
  EXPECT_EQ(g.agregar(raiz).valor(), raiz.id());
  EXPECT_EQ(g.agregar(hijo).valor(), hijo.id());
  // Again, even under another seal: same id, the stored entry stays.
  CommitFirmado otra = hijo;
  otra.sello = Umbral{1, {}};
  EXPECT_EQ(g.agregar(otra).valor(), hijo.id());
  EXPECT_EQ(g.commits().size(), 2u);
  EXPECT_EQ(g.commits().at(hijo.id()), hijo);
}

TEST(Grafo, TopologicalOrderIsOldestFirstThenSmallerId) {
  {
    GrafoCommits g;
    const CommitFirmado t5 = hecho({}, 5), t3 = hecho({}, 3);
    ASSERT_TRUE(g.agregar(t5).ok());
    ASSERT_TRUE(g.agregar(t3).ok());
    EXPECT_EQ(g.orden_topologico(), (std::vector<Id>{t3.id(), t5.id()}));
  }
  {
    GrafoCommits g;
    const CommitFirmado a = hecho({}, 4, "a"), b = hecho({}, 4, "b");
    ASSERT_TRUE(g.agregar(a).ok());
    ASSERT_TRUE(g.agregar(b).ok());
    // Both times are 4, so the id decides, and the expected order has to be computed from the ids.
    auto esperado = std::min(a.id(), b.id()) == a.id() ? std::vector<Id>{a.id(), b.id()}
                                                        : std::vector<Id>{b.id(), a.id()};
    EXPECT_EQ(g.orden_topologico(), esperado);
  }
  {
    // A child older than its parent still follows it; an unrelated root at time 6 goes between.
    GrafoCommits g;
    const CommitFirmado padre = hecho({}, 10), hijo = hecho({padre.id()}, 1), otra = hecho({}, 6);
    const CommitFirmado union_ = hecho({hijo.id(), otra.id()}, 0);
    for (const auto& c : {padre, otra, hijo, union_}) ASSERT_TRUE(g.agregar(c).ok());
    // The roots at times 6 and 10 are ready at first, so otra goes out, then padre. That frees
    // hijo (time 1), and only then union_, whose time 0 cannot lift it above its parents.
    EXPECT_EQ(g.orden_topologico(), (std::vector<Id>{otra.id(), padre.id(), hijo.id(), union_.id()}));
  }
  EXPECT_EQ(GrafoCommits().orden_topologico(), std::vector<Id>{});
}

}  // namespace
