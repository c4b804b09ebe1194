// The operation log: the exact bytes of its records, the chain, and the working-copy entries.
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "repo_ayuda.hpp"

namespace dorsk_store::op_log_store {
namespace {

using prueba_repo::abrir;
using prueba_repo::id_de;

TEST(OpLog, TheFirstRecordIsNineBytesNamedByTheirBlake3) {
  prueba_repo::en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    const Id id = *r.oplog.registrar("init", {}, 0);
    // The leading 0 says there is no earlier record; a chained one starts with 1 and the earlier
    // id.
    const base::Bytes esperado{0x00, 0x04, 'i', 'n', 'i', 't', 0x00, 0x00, 0x00};
    EXPECT_EQ(**r.oplog.arbol().get(id), esperado);
    EXPECT_EQ(**r.oplog.cabeza(), id);
    // The head lives in the same table as the records, under a fixed key, as the raw bytes of the
    // id.
    EXPECT_EQ(**r.oplog.arbol().get(base::vista("cabeza_op")), base::Bytes(id.begin(), id.end()));
    // The id is what b3sum says of those bytes.
    base::prueba::CarpetaTemporal t;
    t.escribir("registro", base::como_texto(esperado));
    // Needs `b3sum` installed. With `--no-names` it prints only the hex digest and a newline,
    // hence the "\n" in the comparison.
    auto b3 = base::prueba::ejecutar("b3sum --no-names " + (t / "registro").string());
    EXPECT_EQ(b3.salida, base::hex(id) + "\n");

    // The next record chains to it and carries the references.
    ASSERT_TRUE(r.refs.fijar_rama("principal", id_de("c")).ok());
    ASSERT_TRUE(r.refs.fijar_cabeza("principal").ok());
    // The view is taken after the branch and head are set, so the record carries both.
    const Id segundo = *r.oplog.registrar("commit en principal: hola", *vista_actual(r.refs), 300);
    const base::Bytes b = **r.oplog.arbol().get(segundo);
    EXPECT_EQ(b[0], 1);
    // The previous id fills bytes 1 to 32, right after the flag.
    EXPECT_EQ(base::Bytes(b.begin() + 1, b.begin() + 33), base::Bytes(id.begin(), id.end()));
    auto op = Operacion::deserializar(b);
    ASSERT_TRUE(op.ok());
    EXPECT_EQ(op->vista.ramas.at("principal"), id_de("c"));
    EXPECT_EQ(op->vista.cabeza, "principal");
    // 300 does not fit in one byte, so this also covers a moment of several bytes.
    EXPECT_EQ(op->momento, 300u);
    // The id worked out from the decoded record equals the one it was stored under, so decoding
    // lost nothing that the id depends on.
    EXPECT_EQ(op->id(), segundo);
    EXPECT_EQ(**r.oplog.cabeza(), segundo);
  });
}

TEST(OpLog, WorkingCopyEntriesAndAShortHead) {
  base::prueba::CarpetaTemporal t;
  auto r = abrir(t / "r");
  ASSERT_TRUE(r.oplog.fijar_working_copy(id_de("op"), id_de("a1")).ok());
  ASSERT_TRUE(r.oplog.fijar_working_copy(id_de("op"), id_de("a2")).ok());
  // The key is "wc:" and the 32 raw bytes of the operation id, 35 in all. The second call above
  // replaced the first, so "a2" is found.
  base::Bytes k{'w', 'c', ':'};
  const Id op = id_de("op");
  k.insert(k.end(), op.begin(), op.end());
  const Id a2 = id_de("a2");
  EXPECT_EQ(**r.oplog.arbol().get(k), base::Bytes(a2.begin(), a2.end()));

  // One byte short of an id: the head then reads as none, not as an error.
  ASSERT_TRUE(r.oplog.arbol().insert(base::vista("cabeza_op"), base::Bytes(31, 1)).ok());
  EXPECT_FALSE(*r.oplog.cabeza());
  const Id nuevo = *r.oplog.registrar("x", {}, 1);
  EXPECT_EQ((**r.oplog.arbol().get(nuevo))[0], 0);  // a new chain, without `anterior`
}

TEST(OpLog, TheCurrentViewHasNoDefaultHead) {
  base::prueba::CarpetaTemporal t;
  auto r = abrir(t / "r");
  auto v = vista_actual(r.refs);
  ASSERT_TRUE(v.ok());
  // In a new repository the head stays empty; no branch name is filled in for it.
  EXPECT_FALSE(v->cabeza);
  EXPECT_TRUE(v->ramas.empty());
}

}  // namespace
}  // namespace dorsk_store::op_log_store
