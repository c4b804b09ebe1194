// A collection over packs or over a tree of the older store: the same answers either way.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ayuda.hpp"
#include "base/codificacion.hpp"
#include "dorsk_store/tabla.hpp"

namespace dorsk_store::tabla {
namespace {

using base::prueba::CarpetaTemporal;
using paquetes::prueba::clave;
using paquetes::prueba::ruido;

// Packs first, then the key-value tree, both inside the caller's folder, which must outlive the
// returned tables.
std::vector<Tabla> ambas(const CarpetaTemporal& c) {
  std::vector<Tabla> r;
  r.emplace_back(*paquetes::Paquetes::abrir(c / "paquetes/objetos"));
  r.emplace_back(*(*kv::Antigua::abrir(c / "db"))->open_tree("objetos"));
  return r;
}

// Adds 1 for a readable entry and 0 for a failed one, so damaged records are walked over but not
// counted.
std::size_t recorrer(const Tabla& t) {
  std::size_t n = 0;
  auto it = t.iter();
  while (auto e = it.next()) n += e->ok();
  return n;
}

TEST(Tabla, ReadsWritesAndPagesAlikeOnBothSides) {
  CarpetaTemporal c;
  for (const Tabla& t : ambas(c)) {
    EXPECT_EQ(recorrer(t), 0u);
    // A sorted set, because paging and prefix searches answer in id order, which need not be the
    // order of insertion.
    std::set<Id> ids;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(t.insertar(clave(i), ruido(10, i)).ok());
      ids.insert(clave(i));
    }
    ASSERT_TRUE(t.insertar(clave(0), ruido(10, 99)).ok());  // present: not rewritten
    EXPECT_EQ(**t.leer(clave(0)), ruido(10, 0));
    EXPECT_TRUE(*t.contiene(clave(5)));
    EXPECT_FALSE(*t.contiene(clave(5000)));
    EXPECT_FALSE(t.leer(clave(5000))->has_value());
    // Exactly 1000 entries: a second page is asked for and found empty.
    EXPECT_EQ(recorrer(t), 1000u);
    const std::vector<Id> orden(ids.begin(), ids.end());
    auto pagina = t.tanda(std::nullopt, 3);
    ASSERT_EQ(pagina.size(), 3u);
    EXPECT_EQ(pagina[2]->first, base::Bytes(orden[2].begin(), orden[2].end()));
    // The start is exclusive: continuing from the third id yields the fourth, so the last key of
    // one page can be passed on as it is.
    auto siguiente = t.tanda(base::Bytes(orden[2].begin(), orden[2].end()), 2);
    EXPECT_EQ(siguiente[0]->first, base::Bytes(orden[3].begin(), orden[3].end()));
    // Prefixes: either case, empty, too long, not hex.
    const std::string h = base::hex(orden[7]);
    EXPECT_EQ(*t.con_prefijo_hex(h.substr(0, 10), 10), std::vector<Id>{orden[7]});
    std::string mayus = h.substr(0, 10);
    for (char& ch : mayus) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(*t.con_prefijo_hex(mayus, 10), std::vector<Id>{orden[7]});
    // An empty prefix matches every id, and the limit then cuts the answer to the first four in
    // order.
    EXPECT_EQ(*t.con_prefijo_hex("", 4), std::vector<Id>(orden.begin(), orden.begin() + 4));
    // 65 digits, one more than a whole id has; the answer is an empty list, not an error.
    EXPECT_TRUE(t.con_prefijo_hex(h + "0", 10)->empty());
    EXPECT_TRUE(t.con_prefijo_hex("abg", 10)->empty());
  }
}

TEST(Tabla, PackVariantTakesOnlyAWholeIdAsStart) {
  CarpetaTemporal c;
  Tabla t(*paquetes::Paquetes::abrir(c.ruta()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.insertar(clave(i), ruido(10, i)).ok());
  auto todas = t.tanda(std::nullopt, 5);
  // 31 bytes are one short of an id, so the start is ignored and the page begins at the first
  // entry. Compared as plain bytes, a run of 0xff would sort behind practically every id and leave
  // the page empty.
  auto corta = t.tanda(base::Bytes(31, 0xff), 5);
  ASSERT_EQ(corta.size(), 5u);
  EXPECT_EQ(corta[0]->first, todas[0]->first);
}

TEST(Tabla, ABadRecordIsAnEntryOfItsOwn) {
  CarpetaTemporal c;
  auto p = *paquetes::Paquetes::abrir(c.ruta());
  Tabla t(p);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.insertar(clave(i), ruido(20, i)).ok());
  const auto u = *p->ubicar(clave(1));
  {
    // Opened for both reading and writing so that the pack is not truncated. The inner block
    // closes the stream, which puts the changed byte in the file before the walk reads it.
    std::fstream f(c / "00000000.pack", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(u.desde));
    f.put('\xee');
  }
  std::size_t buenas = 0, malas = 0;
  auto it = t.iter();
  while (auto e = it.next()) {
    if (e->ok()) {
      ++buenas;
    } else {
      ++malas;
      // A search confined to position 0 tests for a prefix: the message must start by naming the
      // damaged id, and more text may follow.
      EXPECT_EQ(mensaje(e->error()).rfind("paquetes: registro dañado: " + paquetes::hex(clave(1)), 0), 0u);
    }
  }
  // The walk goes on past the damaged record, so the other two are still delivered.
  EXPECT_EQ(buenas, 2u);
  EXPECT_EQ(malas, 1u);
}

}  // namespace
}  // namespace dorsk_store::tabla
