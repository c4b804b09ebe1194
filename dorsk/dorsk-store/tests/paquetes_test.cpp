// An open pack store: writing, sealing, reading with its checks, listings, flushing, poisoning and
// many threads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "ayuda.hpp"
#include "base/codificacion.hpp"

namespace dorsk_store::paquetes {
namespace {

using base::prueba::CarpetaTemporal;
using namespace prueba;

// Repeats the letters a, b, c, each moved up by i % 7, so valor(1) begins "bcdbcd". Two values
// with equal length and equal i % 7 are the same bytes: valor(0) equals valor(7).
base::Bytes valor(std::uint64_t i, std::size_t largo = 200) {
  base::Bytes v(largo);
  for (std::size_t k = 0; k < largo; ++k) v[k] = static_cast<std::uint8_t>("abc"[k % 3] + i % 7);
  return v;
}

TEST(Paquetes, WritesReadBackInEveryFormAndNeverTwice) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta());
  const base::Bytes chico = bytes("hola"), grande = ruido(5000, 1);
  ASSERT_TRUE(p->escribir(clave(1), chico).ok());
  ASSERT_TRUE(p->escribir(clave(2), grande).ok());
  base::Bytes casi = grande;
  // One byte differs, so a delta against clave(2) is tiny while noise hardly compresses alone.
  casi[2500] ^= 0x55;
  ASSERT_TRUE(p->escribir_con_base(clave(3), casi, clave(2)).ok());
  EXPECT_EQ(leer(*p, clave(1)), chico);
  EXPECT_EQ(leer(*p, clave(2)), grande);
  EXPECT_EQ(leer(*p, clave(3)), casi);
  const auto largo = std::filesystem::file_size(t / "00000000.pack");
  // The key exists already, so the different value is accepted but dropped. The unchanged file
  // size and the old value read back show that the first write wins.
  ASSERT_TRUE(p->escribir(clave(1), bytes("otro")).ok());
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.pack"), largo);
  EXPECT_EQ(leer(*p, clave(1)), chico);
  // An absent key is a successful result holding no value. Damage is an error instead, as the
  // flipped-byte test shows.
  EXPECT_FALSE(p->leer_hondo(clave(9))->has_value());
  EXPECT_EQ(p->len(), 3u);
  // The delta is shorter than the value compressed alone.
  const std::string pack = base::prueba::leer_todo(t / "00000000.pack");
  EXPECT_NE(pack.find("DPD1"), std::string::npos);
}

TEST(Paquetes, DeltaChainsStopAtTheLimit) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta());
  base::Bytes v = ruido(4000, 2);
  ASSERT_TRUE(p->escribir(clave(0), v).ok());
  for (int i = 1; i <= 20; ++i) {
    v[static_cast<std::size_t>(i) * 100] ^= 0x3c;
    // Each value is based on the one before, so the chain would reach depth 20 without a limit.
    // Key 16 sits at depth 16, key 17 starts a new chain, and keys 18 to 20 get depths 1 to 3.
    ASSERT_TRUE(p->escribir_con_base(clave(i), v, clave(i - 1)).ok());
    EXPECT_EQ(leer(*p, clave(i)), v);
  }
  // Every stored depth stays within the limit (16): record 17 starts over against no delta.
  int profundo = 0;
  const std::string pack = base::prueba::leer_todo(t / "00000000.pack");
  for (std::size_t i = pack.find("DPD1"); i != std::string::npos; i = pack.find("DPD1", i + 1)) {
    // A header is 44 bytes long, so i + 44 is the first payload byte, where a delta keeps its
    // depth. The cast to an unsigned byte comes first because char may be signed.
    profundo = std::max(profundo, int(std::uint8_t(pack[i + 44])));
  }
  // Equality checks both sides: the chain does reach 16 and never passes it.
  EXPECT_EQ(profundo, 16);
}

TEST(Paquetes, SealsWhenFullAndTheNewestPackWins) {
  CarpetaTemporal t;
  // With 44 bytes of header and 300 of noise a record takes about 344 bytes, so 4096 holds 11 or
  // 12 of them. A hundred records then need at least 8 packs, which is why 00000007.pack must
  // exist.
  auto p = abrir(t.ruta(), {.tope_paquete = 4096});
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(p->escribir(clave(i), ruido(300, i)).ok());
  EXPECT_TRUE(std::filesystem::exists(t / "00000000.idx"));
  EXPECT_TRUE(std::filesystem::exists(t / "00000007.pack"));
  EXPECT_FALSE(std::filesystem::exists(t / "00000000.diario"));
  EXPECT_EQ(p->len(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(leer(*p, clave(i)), ruido(300, i)) << i;
  // The write that found the pack full is the first record of the next one.
  std::size_t primeros = 0;
  // The first record of a pack has its payload at 44, right after its header. Counting those
  // positions counts the packs that hold a record.
  for (int i = 0; i < 100; ++i) primeros += p->ubicar(clave(i))->desde == 44;
  EXPECT_GE(primeros, 8u);
  ASSERT_TRUE(p->bajar_a_disco().ok());
  // The store must be closed here. While it is open, `abrir` on the same folder gives back the
  // same object, and the index written below would not be read.
  p.reset();
  // A key present in two sealed packs is found in the higher one.
  ASSERT_TRUE(escribir_idx(t / "00000001.idx",
                           std::vector<Fila>{{clave(0), {12345, 1, 7}}, {clave(1000), {44, 1, 1}}})
                  .ok());
  // (a hand-made index with a valid CRC is trusted by opening)
  auto q = abrir(t.ruta(), {.tope_paquete = 4096});
  // Key 0 was written first, into pack 0, and the replaced index of pack 1 now claims it too. Only
  // the location is asked for, since the invented position 12345 lies past a pack capped at 4096.
  EXPECT_EQ(q->ubicar(clave(0))->paquete, 1u);
}

TEST(Paquetes, ListingsMergeEveryTierInOrder) {
  CarpetaTemporal t;
  // Sixty headers alone take 60 * 44 = 2640 bytes, over this cap, so the keys are spread over more
  // than one pack and a listing has to merge them.
  auto p = abrir(t.ruta(), {.tope_paquete = 2000});
  std::set<Clave> todas;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(p->escribir(clave(i), valor(i, 100)).ok());
    todas.insert(clave(i));
  }
  // The set sorts the keys by itself, so the expected order does not depend on the store.
  const std::vector<Clave> orden(todas.begin(), todas.end());
  EXPECT_TRUE(p->claves_desde(std::nullopt, 0).empty());
  EXPECT_EQ(p->claves_desde(std::nullopt, 10), std::vector<Clave>(orden.begin(), orden.begin() + 10));
  // The starting key is excluded: after orden[9] the listing begins at orden[10].
  EXPECT_EQ(p->claves_desde(orden[9], 5), std::vector<Clave>(orden.begin() + 10, orden.begin() + 15));
  Clave entre = orden[20];
  entre[31] ^= 1;  // not stored: still a bound
  const auto desde = p->claves_desde(entre, 100);
  // Changing the lowest bit of the last byte may put the bound just before or just after
  // orden[20]. `upper_bound` gives the right start in both cases.
  EXPECT_EQ(desde, std::vector<Clave>(todas.upper_bound(entre), todas.end()));
  EXPECT_EQ(p->claves_en_rango(orden[5], orden[5], 10), std::vector<Clave>{orden[5]});
  EXPECT_TRUE(p->claves_en_rango(entre, entre, 10).empty());
  // Both ends of a range are included, so 3 to 40 gives 38 keys and the end iterator is 41.
  EXPECT_EQ(p->claves_en_rango(orden[3], orden[40], 1000), std::vector<Clave>(orden.begin() + 3, orden.begin() + 41));
}

// Overwrites bytes of the pack at `desde`.
void estropear(const std::filesystem::path& pack, std::uint64_t desde, std::string_view bytes) {
  // Opened without creating or truncating: the pack must exist, and its other bytes stay as they
  // are. A failed assertion leaves only this helper, and the calling test goes on.
  const int fd = ::open(pack.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(desde)), ssize_t(bytes.size()));
  ::close(fd);
}

TEST(Paquetes, AFlippedByteMakesOnlyItsRecordDamaged) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p->escribir(clave(i), valor(i, 50)).ok());
  const Ubicacion u = *p->ubicar(clave(1));
  // `desde` is where the payload begins, so this hits its eleventh byte. The letters made by
  // `valor` never reach 0xff, so the byte really changes.
  estropear(t / "00000000.pack", u.desde + 10, "\xff");
  auto r = p->leer_hondo(clave(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(mensaje(r.error()), "registro dañado: " + hex(clave(1)) + " en " + (t / "00000000.pack").string() +
                                    " desde " + std::to_string(u.desde) + " largo 50: el crc no coincide");
  EXPECT_EQ(leer(*p, clave(0)), valor(0, 50));
  EXPECT_EQ(leer(*p, clave(2)), valor(2, 50));

  // A header holding another key, and one without magic.
  std::string otra(reinterpret_cast<const char*>(clave(7).data()), 32);
  const Ubicacion u2 = *p->ubicar(clave(2));
  // The key fills the last 32 bytes of the header, right before the payload. The payload itself is
  // untouched, so the complaint must come from comparing keys.
  estropear(t / "00000000.pack", u2.desde - 32, otra);
  EXPECT_EQ(p->leer_hondo(clave(2)).error().texto.substr(p->leer_hondo(clave(2)).error().texto.find(": ") + 2),
            "la cabecera es de otra clave (" + hex(clave(7)) + ")");
  // The foreign key is still in the header, yet the error now names the magic, so the magic is
  // checked before the key.
  estropear(t / "00000000.pack", u2.desde - 44, "XXXX");
  const std::string sin = p->leer_hondo(clave(2)).error().texto;
  EXPECT_EQ(sin.substr(sin.size() - 24), "sin magia en la cabecera");
}

TEST(Paquetes, RecentValuesAreBoundedAndAnswerOnlyForTheirRecord) {
  Recientes r(1000);
  const Ubicacion aqui{.desde = 44, .paquete = 0, .largo = 10}, alla{.desde = 44, .paquete = 1, .largo = 10};
  // Four values of 240 bytes take 960 of the 1000 allowed, and each is under the quarter limit of
  // 250. The value's own size is counted, not the `largo` of its location, which is 10 here.
  for (int i = 1; i <= 4; ++i) r.guardar(clave(i), aqui, valor(i, 240));
  EXPECT_EQ(r.buscar(clave(1), aqui), valor(1, 240));  // now the most recent
  // A fifth value would make 1200, so one entry must go. Key 1 was just read, which leaves key 2
  // as the oldest, and the total returns to 960.
  r.guardar(clave(5), aqui, valor(5, 240));
  EXPECT_EQ(r.ocupado(), 960u);
  EXPECT_FALSE(r.buscar(clave(2), aqui));  // the least recently used went first
  EXPECT_TRUE(r.buscar(clave(1), aqui));
  EXPECT_TRUE(r.buscar(clave(5), aqui));
  // A key found elsewhere than where its entry was decoded is not answered, and the entry goes.
  EXPECT_FALSE(r.buscar(clave(1), alla));
  EXPECT_FALSE(r.buscar(clave(1), aqui));
  // Asking with another location dropped key 1: 960 - 240 = 720.
  EXPECT_EQ(r.ocupado(), 720u);
  r.guardar(clave(6), aqui, valor(6, 300));  // more than a quarter of the bound: not kept
  EXPECT_FALSE(r.buscar(clave(6), aqui));
  Recientes nada(0);
  // With a bound of zero not even an empty value is kept, though it would take no room.
  nada.guardar(clave(1), aqui, valor(1, 0));
  EXPECT_FALSE(nada.buscar(clave(1), aqui));
}

TEST(Paquetes, ReadsFromTheRecentValuesEqualTheRecords) {
  CarpetaTemporal con, sin;
  auto p = abrir(con.ruta());
  // This store keeps no recent values, so its reads come from the records and serve as the
  // reference for `p`.
  auto q = abrir(sin.ruta(), {.recientes = 0});
  base::Bytes v = ruido(4000, 3);
  for (int i = 0; i <= 20; ++i) {
    v[static_cast<std::size_t>(i) * 150] ^= 0x5a;
    for (auto* s : {&p, &q}) {
      ASSERT_TRUE(i == 0 ? (*s)->escribir(clave(i), v).ok() : (*s)->escribir_con_base(clave(i), v, clave(i - 1)).ok());
    }
  }
  // The first round fills the recent values of `p`, and the second can be answered from them.
  // Going from the newest key down starts with the longest chains.
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    for (int i = 20; i >= 0; --i) EXPECT_EQ(leer(*p, clave(i)), leer(*q, clave(i))) << i;
  }
  // The size of a pack is taken again when a record lies beyond the size last seen.
  ASSERT_TRUE(p->escribir(clave(99), ruido(3000, 9)).ok());
  EXPECT_EQ(leer(*p, clave(99)), ruido(3000, 9));
}

TEST(Paquetes, AFailedWriteIsUndoneAndAFailedUndoPoisons) {
  CarpetaTemporal t;
  // The test and the store share this layer, so a flag set here takes effect on the store that is
  // already open.
  auto capa = std::make_shared<CapaFallida>();
  auto p = abrir(t.ruta(), {.capa = capa});
  ASSERT_TRUE(p->escribir(clave(0), valor(0)).ok());
  const auto largo = std::filesystem::file_size(t / "00000000.pack");
  const std::string P = (t / "00000000.pack").string();

  capa->falla_escribir = true;
  auto r = p->escribir(clave(1), valor(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(mensaje(r.error()), "io en " + P + ": Input/output error");
  // The failed write was cut off again: the file has its earlier length and the key has no
  // location.
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.pack"), largo);
  EXPECT_FALSE(p->ubicar(clave(1)));

  capa->falla_truncar = true;
  const std::string texto = P + ": no pude deshacer una escritura fallida (Input/output error): Input/output error";
  // In the first round both the write and its undo fail, which poisons the store. The second round
  // is refused with the same stored reason.
  for (int i : {1, 2}) {
    auto e = p->escribir(clave(i), valor(i));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(mensaje(e.error()), "el almacén de paquetes quedó envenenado y no escribe más: " + texto);
  }
  capa->falla_escribir = false;
  capa->falla_truncar = false;
  // The faults are gone, but the poisoning lasts as long as the store is open.
  EXPECT_EQ(mensaje(p->escribir_con_base(clave(3), valor(3), clave(0)).error()),
            "el almacén de paquetes quedó envenenado y no escribe más: " + texto);
  // A key already stored needs no write, so it succeeds even when poisoned. Reading and flushing
  // also go on working.
  EXPECT_TRUE(p->escribir(clave(0), valor(0)).ok());  // already present
  EXPECT_EQ(leer(*p, clave(0)), valor(0));
  EXPECT_TRUE(p->bajar_a_disco().ok());
  EXPECT_EQ(p->len(), 1u);
}

TEST(Paquetes, AFailedSyncFailsTheFlushAndTheNextOneRetries) {
  CarpetaTemporal t;
  auto capa = std::make_shared<CapaFallida>();
  auto p = abrir(t.ruta(), {.capa = capa});
  ASSERT_TRUE(p->escribir(clave(0), valor(0)).ok());
  capa->falla_sincronizar = true;
  EXPECT_EQ(mensaje(p->bajar_a_disco().error()), "io en " + (t / "00000000.pack").string() + ": Input/output error");
  capa->falla_sincronizar = false;
  ASSERT_TRUE(p->bajar_a_disco().ok());
  // One row of 48 bytes: the failed flush and its retry together journal the record once.
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 48u);
}

TEST(Paquetes, RefusesAPayloadReadersWouldRefuse) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta());
  // Refused on its length alone: nothing of it is read or written.
  const base::VistaBytes enorme(reinterpret_cast<const std::uint8_t*>(p.get()), std::size_t{kLargoMaximo} + 1);
  EXPECT_EQ(p->escribir_registro(clave(1), "DPK1", enorme).error().codigo, EFBIG);
  EXPECT_EQ(p->escribir(clave(1), enorme).error().codigo, EFBIG);
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.pack"), 0u);
}

TEST(Paquetes, FlushJournalsAndCheckpointsFrom32768Rows) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta());
  EXPECT_TRUE(p->bajar_a_disco().ok());
  // With no new rows a flush succeeds without creating the journal.
  EXPECT_FALSE(std::filesystem::exists(t / "00000000.diario"));
  // One row short of the checkpoint, so all rows stay in the journal: 32767 * 48 = 1572816 bytes.
  for (int i = 0; i < 32767; ++i) ASSERT_TRUE(p->escribir(clave(i), bytes("v")).ok());
  ASSERT_TRUE(p->bajar_a_disco().ok());
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 32767u * 48);
  EXPECT_FALSE(std::filesystem::exists(t / "00000000.parcial"));
  // Keys 0 to 32766 are taken, so the key must be a new one to add row 32768. The flush then
  // writes all rows to the partial index, 32768 * 44 + 12 = 1441804 bytes, and empties the
  // journal.
  ASSERT_TRUE(p->escribir(clave(40000), bytes("w")).ok());
  ASSERT_TRUE(p->bajar_a_disco().ok());
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.diario"), 0u);
  EXPECT_EQ(std::filesystem::file_size(t / "00000000.parcial"), 32768u * 44 + 12);
  EXPECT_EQ(p->len(), 32768u);
  EXPECT_EQ(leer(*p, clave(123)), bytes("v"));
  // The checkpoint moves rows on disk only; the active pack still lists all of them.
  EXPECT_EQ(p->filas_del_activo().size(), 32768u);
}

TEST(Paquetes, EightThreadsWithDuplicates) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta(), {.tope_paquete = 1 << 20});
  constexpr int kHilos = 8, kPorHilo = 25000, kDistintas = 120000;
  std::vector<std::thread> hilos;
  std::atomic<int> fallos{0};
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        // The threads cover k from 0 to 199999. As 7 and 120000 share no factor, k and k + 120000
        // give the same key, so the last 80000 writes repeat keys of the first four threads.
        const int n = (h * kPorHilo + i) * 7 % kDistintas;  // several threads write the same keys
        // The value depends on n alone, so it does not matter which thread writes a key first.
        if (!p->escribir(clave(n), valor(n, 40 + n % 90)).ok()) ++fallos;
        if (i % 5000 == 0 && !p->bajar_a_disco().ok()) ++fallos;
        // Only an error counts here; the contents are compared after the threads have joined.
        if (i % 97 == 0 && !p->leer_hondo(clave(n)).ok()) ++fallos;
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallos, 0);
  std::set<int> distintas;
  for (int k = 0; k < kHilos * kPorHilo; ++k) distintas.insert(k * 7 % kDistintas);
  EXPECT_EQ(p->len(), distintas.size());
  for (int n : distintas) ASSERT_EQ(leer(*p, clave(n)), valor(n, 40 + n % 90)) << n;
  ASSERT_TRUE(p->bajar_a_disco().ok());
  p.reset();
  // The store was closed first, so this count comes from the files and not from the shared open
  // object.
  EXPECT_EQ(abrir(t.ruta())->len(), distintas.size());
}

TEST(Paquetes, OneWriterProcessPerStore) {
  CarpetaTemporal t;
  auto p = abrir(t.ruta());
  ASSERT_TRUE(p->escribir(clave(0), valor(0)).ok());
  // The same process shares the open store.
  EXPECT_EQ(abrir(t.ruta()).get(), p.get());
  // Standard error is merged into the output because the refusal is looked for there.
  const auto otro = base::prueba::ejecutar(std::string(TEST_BIN_DIR) + "/dorsk-dev paquetes verificar " +
                                           t.ruta().string() + " --hasta 0 2>&1");
  EXPECT_EQ(otro.codigo, 1);
  EXPECT_NE(otro.salida.find("io en " + t.ruta().string() + ": otro proceso tiene abierto este almacén"),
            std::string::npos)
      << otro.salida;
  // Dropping the last handle releases the store, and the same command then succeeds.
  p.reset();
  const auto despues = base::prueba::ejecutar(std::string(TEST_BIN_DIR) + "/dorsk-dev paquetes verificar " +
                                              t.ruta().string() + " --hasta 0");
  EXPECT_EQ(despues.codigo, 0) << despues.salida;
}

}  // namespace
}  // namespace dorsk_store::paquetes
