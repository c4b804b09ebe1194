/*
 * Exercises the store's garbage collection: which manifests, blobs and leftover temporary files it
 * deletes and which it keeps. The tests build a fresh Tienda, publish into it, back-date files
 * where age matters, then run the collection with a keep count and check the returned counts and
 * what is left on disk. Age is faked through modification times, so the ageing has to come after
 * the writes it should cover and before the collection. Some tests also write or remove files by
 * hand to reach states that publishing alone would not leave.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "comun.hpp"
#include "disco.hpp"

namespace {

using namespace keldo_arbol::almacen;
using keldo_arbol::manifiesto::firmar;
using keldo_arbol::manifiesto::Hash;
using prueba::Tienda;
namespace fs = std::filesystem;

// Sets the time to `edad` before now whatever it was, so a second call replaces the first age
// instead of adding to it.
void envejecer(const fs::path& ruta, std::chrono::minutes edad) {
  fs::last_write_time(ruta, fs::file_time_type::clock::now() - edad);
}

// Unreferenced blobs are spared while young: one aged 59 minutes survives below and one aged 61
// goes. Blobs written after this call are still young.
void envejecer_blobs(const fs::path& raiz) {
  for (const auto& e : fs::recursive_directory_iterator(raiz / "blobs")) {
    if (e.is_regular_file()) envejecer(e.path(), std::chrono::minutes(61));
  }
}

using Cuenta = std::pair<std::uint64_t, std::uint64_t>;  // manifests, blobs

// A failed collection is recorded as a test failure and yields {0, 0}, so callers can compare
// without touching an absent result.
Cuenta gc(Almacen& a, std::uint64_t conservar) {
  auto r = a.gc(conservar);
  EXPECT_TRUE(r.ok()) << (r ? "" : base::mensaje(r.error()));
  return r ? Cuenta{r->manifiestos, r->blobs} : Cuenta{};
}

TEST(Gc, AnEmptyStoreHasNothingToCollect) {
  Tienda t;
  EXPECT_EQ(gc(*t.almacen, 10), Cuenta(0, 0));
}

TEST(Gc, KeepsTheNewestPublicationsOfEachTree) {
  Tienda t;
  std::vector<Hash> hechos;
  for (int i = 0; i < 15; ++i) hechos.push_back(t.publicar("p" + std::to_string(i)));
  envejecer_blobs(t.dir.ruta());
  // Each of the 15 publications has its own content, hence its own blob. Keeping 10 drops numbers
  // 0 to 4, so hechos[4] is gone and hechos[5] is the oldest left.
  EXPECT_EQ(gc(*t.almacen, 10), Cuenta(5, 5));
  EXPECT_EQ(t.almacen->historia("t").size(), 10u);
  EXPECT_FALSE(fs::exists(t.dir / "manifiestos" / hechos[4].hex()));
  EXPECT_TRUE(fs::exists(t.dir / "manifiestos" / hechos[5].hex()));

  // A keep count of 0 keeps the current publication, and a rollback then has nowhere to go.
  EXPECT_EQ(gc(*t.almacen, 0), Cuenta(9, 9));
  EXPECT_EQ(t.almacen->vigente("t")->hash, hechos.back());
  EXPECT_TRUE(mensaje(t.almacen->rollback("t").error()).starts_with("el anterior "));
}

TEST(Gc, DeletesWhatARollbackUndid) {
  Tienda t;
  t.publicar("a");
  Hash deshecho = t.publicar("b");
  ASSERT_TRUE(t.almacen->rollback("t").ok());
  // The rollback moved the pointer back to the first publication, so the second is no longer in
  // the tree's history and even a keep count of 100 does not protect it. Only manifests are
  // compared, since the blobs were not aged.
  EXPECT_EQ(gc(*t.almacen, 100).first, 1u);
  EXPECT_FALSE(fs::exists(t.dir / "manifiestos" / deshecho.hex()));
}

TEST(Gc, KeepsRecentAndSharedBlobsAndEveryNameThatIsNoHash) {
  Tienda t;
  t.almacen->autorizar({{"t", {prueba::clave_hex(1)}}, {"u", {prueba::clave_hex(1)}}});
  Hash compartido = t.publicar("compartido");
  ASSERT_TRUE(t.almacen->publicar("u", firmar(t.con_archivo("compartido", std::nullopt, "u"), prueba::semilla(1))));
  t.publicar("otro");  // t no longer names the shared blob; u still does
  Hash viejo = *t.almacen->poner(base::vista("viejo"));
  Hash reciente = *t.almacen->poner(base::vista("reciente"));
  envejecer_blobs(t.dir.ruta());
  // Has to follow envejecer_blobs, which would set this blob back to 61 minutes.
  envejecer(t.almacen->ruta_blob(reciente), std::chrono::minutes(59));
  fs::path carpeta_blob = t.almacen->ruta_blob(viejo).parent_path();
  for (fs::path p : {t.dir / "manifiestos/.x.tmp-1234", t.dir / "manifiestos/notahash", carpeta_blob / "notahash",
                     carpeta_blob / ("." + viejo.hex() + ".tmp-99")}) {
    // Written after the ageing, so the temporary names among these are still within the grace
    // period.
    prueba::escribir(p, "");
  }
  // A temporary pointer naming an old manifest is not a tree: that manifest still goes.
  prueba::escribir(t.dir / "sitios/.t.tmp-abcd", compartido.hex());

  EXPECT_EQ(gc(*t.almacen, 1), Cuenta(1, 1));  // t's first publication; the old blob
  EXPECT_FALSE(fs::exists(t.almacen->ruta_blob(viejo)));
  EXPECT_TRUE(fs::exists(t.almacen->ruta_blob(reciente)));
  EXPECT_TRUE(fs::exists(t.almacen->ruta_blob(Hash::de(base::vista("compartido")))));
  EXPECT_TRUE(fs::exists(t.dir / "manifiestos/.x.tmp-1234"));
  EXPECT_TRUE(fs::exists(t.dir / "manifiestos/notahash"));
  EXPECT_TRUE(fs::exists(carpeta_blob / "notahash"));
  EXPECT_TRUE(fs::exists(carpeta_blob / ("." + viejo.hex() + ".tmp-99")));
}

// What a killed publication leaves under temporary names goes once it is older than the grace
// period; a younger one may belong to a publication under way and stays.
TEST(Gc, RemovesOldTemporaryFilesOnly) {
  Tienda t;
  t.publicar("a");
  const Hash vivo = Hash::de(base::vista("a"));
  const fs::path grupo = t.almacen->ruta_blob(vivo).parent_path();
  const std::vector<fs::path> viejos = {grupo / ("." + vivo.hex() + ".tmp-1a2b"), t.dir / "manifiestos/.m.tmp-77"};
  const std::vector<fs::path> nuevos = {grupo / ("." + vivo.hex() + ".tmp-3c4d"), t.dir / "manifiestos/.n.tmp-88"};
  for (const auto& p : viejos) {
    prueba::escribir(p, "medio blob");
    envejecer(p, std::chrono::minutes(61));
  }
  for (const auto& p : nuevos) prueba::escribir(p, "medio blob");
  // Temporary files are deleted without being counted, so the result is zero even though two files
  // go.
  EXPECT_EQ(gc(*t.almacen, 10), Cuenta(0, 0));
  for (const auto& p : viejos) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : nuevos) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(t.almacen->ruta_blob(vivo)));
}

TEST(Gc, LeavesTheHistoryOfATreeWhoseHeadCannotBeRead) {
  Tienda t;
  Hash a = t.publicar("a");
  Hash b = t.publicar("b");
  t.almacen->autorizar({{"t", {prueba::clave_hex(1)}}, {"u", {prueba::clave_hex(1)}}});
  Hash de_u = *t.almacen->publicar("u", firmar(t.con_archivo("u", std::nullopt, "u"), prueba::semilla(1)));
  ASSERT_TRUE(t.almacen->rollback("u").error().texto.starts_with("es la primera"));
  fs::remove(t.dir / "sitios/u");                               // u's publication is now garbage
  // The pointer still names b, but b's base can no longer be read, so the link to a is lost. With
  // a keep count of 1 a would normally go; here it stays, together with its blob.
  prueba::escribir(t.dir / "manifiestos" / b.hex(), "dañado");  // t's head cannot be read
  envejecer_blobs(t.dir.ruta());

  // u's manifest and blob go, and so does b's blob, which no readable manifest names.
  EXPECT_EQ(gc(*t.almacen, 1), Cuenta(1, 2));
  EXPECT_TRUE(fs::exists(t.dir / "manifiestos" / b.hex()));
  EXPECT_TRUE(fs::exists(t.dir / "manifiestos" / a.hex()));
  EXPECT_TRUE(fs::exists(t.almacen->ruta_blob(Hash::de(base::vista("a")))));
  EXPECT_FALSE(fs::exists(t.dir / "manifiestos" / de_u.hex()));
}

TEST(Gc, AFileInsideBlobsFailsAfterTheManifestsWent) {
  Tienda t;
  t.publicar("a");
  t.publicar("b");
  // The collection cannot get through blobs with a plain file at its top level. The history is
  // already down to one publication by then, so the manifests go first and a later failure does
  // not bring them back.
  prueba::escribir(t.dir / "blobs/suelto", "x");
  EXPECT_FALSE(t.almacen->gc(1).ok());
  EXPECT_EQ(t.almacen->historia("t").size(), 1u);
}

TEST(Gc, WaitsForAPublicationInProgress) {
  Tienda t;
  Hash primera = t.publicar("a");
  auto f = firmar(t.con_archivo("b", primera), prueba::semilla(1));
  // Declared outside the locked block on purpose: the destructor of a std::async future waits for
  // its task, and waiting while the lock is still held would never end if an assertion returned
  // early.
  std::future<void> recogida;
  {
    // A publisher between writing its manifest and moving the pointer.
    auto cerrojo = keldo_arbol::disco::Cerrojo::tomar(t.dir / "sitios");
    ASSERT_TRUE(cerrojo.ok());
    ASSERT_TRUE(escribir_atomico(t.dir / "manifiestos" / f.hash().hex(), f.bytes()).ok());
    recogida = std::async(std::launch::async, [&] { (void)t.almacen->gc(1); });
    // Gives the collection time to start and reach the lock. The new manifest is on disk but no
    // pointer names it yet, so a collection that did not wait would delete it as garbage.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(escribir_atomico(t.dir / "sitios/t", base::vista(f.hash().hex())).ok());
  }
  // Waits only after the block has released the lock, which the collection needs to finish.
  recogida.get();
  EXPECT_TRUE(fs::exists(t.dir / "manifiestos" / f.hash().hex()));
  EXPECT_EQ(t.almacen->vigente("t")->hash, f.hash());
}

}  // namespace
