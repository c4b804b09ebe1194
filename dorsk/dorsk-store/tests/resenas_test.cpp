// The five review stores: signatures checked on entry, the rule for a record already there,
// states, and the comments' arrival numbers.
#include <gtest/gtest.h>

#include "repo_ayuda.hpp"

namespace dorsk_store {
namespace {

using format::cable::Id;
using prueba_repo::abrir;
using prueba_repo::clave_fija;
using prueba_repo::id_de;

// Signs with the same fixed key whose public half each helper below puts into its record, so a
// freshly sealed record verifies and only a later change can spoil it.
dorsk_review::Firmador firmador() {
  return [](base::VistaBytes b) { return clave_fija().sign(b); };
}

// Members are built in this order, so the environment entry is in place and the folder exists
// before the repository opens. They are destroyed in reverse, which closes the repository before
// its folder goes.
struct Resenas : ::testing::Test {
  prueba_repo::Entorno antigua{"DORSK_STORE_BACKEND", std::nullopt};
  base::prueba::CarpetaTemporal t;
  repo::PersistentRepo r = abrir(t / "r");
};

dorsk_review::issue::IssueFirmado issue(std::string texto) {
  return dorsk_review::issue::IssueFirmado::sellar({1, clave_fija().clave_publica(), std::move(texto), 5}, firmador());
}

dorsk_review::propuesta::PropuestaFirmada propuesta(std::string titulo) {
  return dorsk_review::propuesta::PropuestaFirmada::sellar(
      {1, clave_fija().clave_publica(), id_de("c"), "rama", std::move(titulo), 5}, firmador());
}

dorsk_review::comentario::ComentarioFirmado comentario(std::string texto, std::string_view commit = "c") {
  return dorsk_review::comentario::ComentarioFirmado::sellar(
      {1, clave_fija().clave_publica(), id_de(commit), std::nullopt, std::move(texto), 5}, firmador());
}

// The name is fixed, so two calls compete for one entry; only the note and the time tell them
// apart.
dorsk_review::release::ReleaseFirmado release(std::string nota, std::uint64_t tiempo) {
  return dorsk_review::release::ReleaseFirmado::sellar(
      {1, clave_fija().clave_publica(), id_de("c"), "publicado-1", std::move(nota), tiempo}, firmador());
}

// The anchored comment's id is a parameter, so a test can make two different anchors for one
// comment.
dorsk_review::ancla::AnclaFirmada ancla(const Id& comentario, std::string pagina) {
  return dorsk_review::ancla::AnclaFirmada::sellar(
      {1, clave_fija().clave_publica(), comentario, id_de("c"), std::move(pagina), "3", id_de("p"), 5}, firmador());
}

TEST_F(Resenas, ARecordWhoseSignatureDoesNotVerifyIsRefused) {
  auto i = issue("hola");
  // Changed after sealing, so the signature no longer covers the text. Flipping the lowest bit
  // always gives a different byte: 'h' becomes 'i'.
  i.contenido.texto[0] ^= 1;
  auto c = comentario("hola");
  c.contenido.texto[0] ^= 1;
  auto rel = release("n", 1);
  rel.contenido.nota = "m";
  auto a = ancla(id_de("x"), "p");
  // Here the content stays whole and the signature itself is altered; both kinds of mismatch must
  // give the same error.
  a.firma[0] ^= 1;
  // Generic because the stores' results need not share one type. An accepted record turns into a
  // text that fails the comparison below with a readable message.
  auto error = [](const auto& res) -> std::string { return res.ok() ? "aceptado" : mensaje(res.error()); };
  for (const std::string& e : std::vector<std::string>{error(r.issues.add(i)), error(r.comentarios.add(c)), error(r.releases.add(rel)),
                               error(r.anclas.add(a))}) {
    EXPECT_EQ(e, "revisión con firma inválida");
  }
  // The order tree is checked too: a refused comment must not use up an arrival number, so not
  // even the counter entry may appear.
  for (std::string_view n : {"issues", "comentarios", "comentarios_orden", "releases", "anclas"}) {
    EXPECT_TRUE(r.base.open_tree(n)->is_empty()) << n;
  }
}

TEST_F(Resenas, ReleasesAreListedByNameTheLaterOfOneNameKept) {
  // Stored first and with the latest time, yet expected last: the list follows the names, not
  // arrival or time.
  auto segunda = dorsk_review::release::ReleaseFirmado::sellar(
      {1, clave_fija().clave_publica(), id_de("d"), "publicado-2", "dos", 9}, firmador());
  ASSERT_TRUE(r.releases.add(segunda).ok());
  ASSERT_TRUE(r.releases.add(release("tarde", 7)).ok());
  // Time 3 against the stored 7: the call succeeds but the stored release stays, so success does
  // not mean that the record was written.
  ASSERT_TRUE(r.releases.add(release("temprano", 3)).ok());
  auto todas = r.releases.listar();
  ASSERT_TRUE(todas.ok());
  ASSERT_EQ(todas->size(), 2u);
  EXPECT_EQ((*todas)[0].contenido.nota, "tarde");
  EXPECT_EQ((*todas)[1], segunda);
}

TEST_F(Resenas, AnIssueKeepsItsStateWhenAddedAgain) {
  const auto i = issue("arreglar");
  const Id id = *r.issues.add(i);
  EXPECT_EQ(id, i.id());
  EXPECT_EQ(**r.issues.get(id), std::pair(i, dorsk_review::issue::EstadoIssue::Abierto));
  // The state is the last byte of the stored value, after the signed record; 0 is open.
  EXPECT_EQ((**r.base.open_tree("issues")->get(id)).back(), 0);
  EXPECT_TRUE(*r.issues.set_estado(id, dorsk_review::issue::EstadoIssue::Cerrado));
  // The same issue arriving again must not write a fresh open state over the closed one.
  ASSERT_TRUE(r.issues.add(i).ok());
  EXPECT_EQ((*r.issues.get(id))->second, dorsk_review::issue::EstadoIssue::Cerrado);
  // An unknown id answers false, not an error, and the count below shows that no entry was created
  // for it.
  EXPECT_FALSE(*r.issues.set_estado(id_de("nadie"), dorsk_review::issue::EstadoIssue::Cerrado));
  EXPECT_EQ(r.issues.all()->size(), 1u);
}

TEST_F(Resenas, ProposalStatesAndUndecodableEntries) {
  EXPECT_TRUE(r.propuestas.all()->empty());
  const auto p = propuesta("[ab] uno");
  base::binario::Escritor w;
  // Builds the stored value by hand, signed record first and state behind it, which pins the
  // layout that the store has to read.
  p.escribir(w);
  dorsk_review::propuesta::escribir(w, dorsk_review::propuesta::Pendiente{});
  ASSERT_TRUE(r.propuestas.arbol().insert(p.id(), std::move(w).datos()).ok());
  // Two bytes cannot hold a proposal. Listing passes over such an entry and a lookup reads it as
  // none, so one bad value does not make the whole list fail.
  ASSERT_TRUE(r.propuestas.arbol().insert(id_de("roto"), base::Bytes{1, 2}).ok());
  EXPECT_EQ(r.propuestas.all()->size(), 1u);
  EXPECT_FALSE(*r.propuestas.get(id_de("roto")));

  ASSERT_TRUE(*r.propuestas.set_estado(p.id(), dorsk_review::propuesta::Aprobada{id_de("aplicado")}));
  const base::Bytes v = **r.propuestas.arbol().get(p.id());
  const Id aplicado = id_de("aplicado");
  // An approved state takes 33 bytes at the end: the tag 1, then the 32 bytes of the applied
  // commit's id.
  EXPECT_EQ(base::Bytes(v.end() - 33, v.end()), [&] {
    base::Bytes b{1};
    b.insert(b.end(), aplicado.begin(), aplicado.end());
    return b;
  }());
  // Going back to the shorter state must drop the id that followed the tag, leaving 0 as the last
  // byte.
  ASSERT_TRUE(*r.propuestas.set_estado(p.id(), dorsk_review::propuesta::Pendiente{}));
  EXPECT_EQ((**r.propuestas.arbol().get(p.id())).back(), 0);
  EXPECT_FALSE(*r.propuestas.set_estado(id_de("nadie"), dorsk_review::propuesta::Cerrada{}));
}

TEST_F(Resenas, CommentsAreNumberedOnceInArrivalOrder) {
  const auto& orden = r.comentarios.orden();
  const auto uno = comentario("uno"), dos = comentario("dos", "otro-commit");
  const Id a = *r.comentarios.add(uno);
  // The counter lives in the order tree beside the entries and holds the last number given, as
  // eight bytes with the highest first. After one comment, both it and that comment's entry read
  // 1.
  EXPECT_EQ(**orden.get(base::vista("__seq")), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(**orden.get(a), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  // Adding a stored comment again returns its id and leaves the counter at 1, so the next new
  // comment gets 2 without a gap.
  EXPECT_EQ(*r.comentarios.add(uno), a);
  EXPECT_EQ(**orden.get(base::vista("__seq")), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  const Id b = *r.comentarios.add(dos);
  EXPECT_EQ(**orden.get(b), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(**r.comentarios.por_id(b), dos);
  EXPECT_FALSE(*r.comentarios.por_id(id_de("nadie")));

  // With the counter at its maximum, the next comment receives that same maximum. Wrapping to 0
  // would sort it before all earlier comments.
  ASSERT_TRUE(orden.insert(base::vista("__seq"), base::Bytes(8, 0xff)).ok());
  const Id c = *r.comentarios.add(comentario("tres"));
  EXPECT_EQ(**orden.get(c), base::Bytes(8, 0xff));
  EXPECT_EQ(**orden.get(base::vista("__seq")), base::Bytes(8, 0xff));
  // A counter that is not eight bytes long counts as absent, so numbering begins again at 1.
  ASSERT_TRUE(orden.insert(base::vista("__seq"), base::Bytes{7}).ok());
  EXPECT_EQ(**orden.get(*r.comentarios.add(comentario("cuatro"))), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));

  // A key that matches but no longer decodes is found, and reads as none.
  base::Bytes k(32, 0);
  // The key is a 32-byte prefix followed by the comment's id. Zeros sort ahead of other prefixes,
  // so this entry is met before the sound record of the same comment, which is still stored.
  k.insert(k.end(), a.begin(), a.end());
  ASSERT_TRUE(r.comentarios.comentarios().insert(k, base::Bytes{9}).ok());
  EXPECT_FALSE(*r.comentarios.por_id(a));
}

TEST_F(Resenas, ACommentIsNeverStoredWithoutItsNumber) {
  // The order table refuses writes (a trigger stands in for a full disk); the comment's record
  // must not stay behind.
  auto db = base::prueba::ejecutar("sqlite3 " + (t / "r/db").string() +
                                   " \"CREATE TRIGGER no_orden BEFORE INSERT ON comentarios_orden BEGIN "
                                   "SELECT RAISE(ABORT, 'rechazada'); END;\"");
  // Without the trigger the insertion would succeed and prove nothing, so the test stops here if
  // the command failed.
  ASSERT_EQ(db.codigo, 0);
  auto c = comentario("uno");
  auto e = r.comentarios.add(c);
  ASSERT_FALSE(e.ok());
  // The trigger's own text must reach the caller inside the error.
  EXPECT_NE(mensaje(e.error()).find("rechazada"), std::string::npos);
  EXPECT_TRUE(r.comentarios.comentarios().is_empty());
  ASSERT_EQ(base::prueba::ejecutar("sqlite3 " + (t / "r/db").string() + " \"DROP TRIGGER no_orden;\"").codigo, 0);
  const Id id = *r.comentarios.add(c);
  // The number is 1, so the failed attempt did not advance the counter either.
  EXPECT_EQ(**r.comentarios.orden().get(id), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(Resenas, TheFirstAnchorOfACommentStays) {
  const Id c = id_de("comentario");
  ASSERT_TRUE(r.anclas.add(ancla(c, "primera")).ok());
  // The second anchor is validly signed and its addition succeeds, but the entry, keyed by the
  // comment's id, keeps the first page.
  ASSERT_TRUE(r.anclas.add(ancla(c, "segunda")).ok());
  auto guardada = dorsk_review::ancla::AnclaFirmada::deserializar(**r.base.open_tree("anclas")->get(c));
  EXPECT_EQ(guardada->contenido.pagina, "primera");
}

TEST_F(Resenas, AReleaseGivesWayOnlyToAnEarlierOne) {
  EXPECT_TRUE(r.releases.is_empty());
  // Reads the tree afresh at each call, so it shows what is stored under the name after each
  // addition.
  auto nota = [&] {
    auto v = r.base.open_tree("releases")->get(base::vista("publicado-1"));
    return dorsk_review::release::ReleaseFirmado::deserializar(**v)->contenido.nota;
  };
  ASSERT_TRUE(r.releases.add(release("a", 10)).ok());
  EXPECT_FALSE(r.releases.is_empty());
  // On equal times the newcomer replaces the stored release: "b" at 10 takes over from "a" at 10,
  // while "c" at 9 does not displace it.
  ASSERT_TRUE(r.releases.add(release("b", 10)).ok());
  EXPECT_EQ(nota(), "b");
  ASSERT_TRUE(r.releases.add(release("c", 9)).ok());
  EXPECT_EQ(nota(), "b");
  // A stored value that cannot be decoded has no time to compare, so even a release with time 0
  // replaces it.
  ASSERT_TRUE(r.base.open_tree("releases")->insert(base::vista("publicado-1"), base::Bytes{1}).ok());
  ASSERT_TRUE(r.releases.add(release("d", 0)).ok());
  EXPECT_EQ(nota(), "d");
}

}  // namespace
}  // namespace dorsk_store
