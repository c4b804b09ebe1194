// Publishing, history, rollback and replication. Each refusal test builds a manifest that
// also breaks every later check, so it shows that its check comes first.
#include <gtest/gtest.h>

#include "comun.hpp"

namespace {

using namespace keldo_arbol::almacen;
using keldo_arbol::manifiesto::Firmado;
using keldo_arbol::manifiesto::firmar;
using keldo_arbol::manifiesto::Hash;
using keldo_arbol::manifiesto::Manifiesto;
using prueba::semilla;
using prueba::Tienda;
namespace fs = std::filesystem;

// Hash of bytes that no test stores. It stands for a blob that is missing, and also for a base
// that is not current, whether the tree is empty or already published.
const Hash kAusente = Hash::de(base::vista("nadie guardó esto"));

// A manifest that would fail every check after the tree name: wrong base, a missing blob.
Manifiesto malo_despues(std::string arbol) {
  Manifiesto m;
  m.arbol = std::move(arbol);
  m.base = kAusente;
  // The type is a valid one, so the type check passes unless a caller overwrites it. The refusal
  // then comes from the tree name, the base or the missing blob, in the order the store looks at
  // them.
  m.entradas["/x"] = {kAusente, 1, "text/plain", {}};
  return m;
}

// Gives a record whose signature verifies but whose bytes do not decode. Publishing it can only
// fail on undecodable bytes once signature, tree and key have passed, so an earlier message proves
// an earlier check.
Firmado indescifrable(std::uint8_t semilla_n) {
  Firmado f = firmar(Manifiesto{}, semilla(semilla_n));
  f.manifiesto = {0xFF, 0xFF};  // not a manifest…
  auto par = sorva_core::identity::Keypair::from_seed(semilla(semilla_n));
  // The signature from `firmar` covers the manifest bytes that were just replaced. It has to be
  // made again over the new ones, or each test using this would stop at the signature check.
  f.firma = par.sign(keldo_arbol::manifiesto::mensaje(f.manifiesto));  // …but well signed
  return f;
}

TEST(Publicar, RefusesABadSignatureFirst) {
  Tienda t;
  Firmado f = indescifrable(1);
  // Flipping one bit breaks the signature. The record now has three faults, with an undeclared
  // tree and undecodable bytes as the other two, and the signature must be the one reported.
  f.firma[0] ^= 1;
  auto r = t.almacen->publicar("nodeclarado", f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(mensaje(r.error()), "la firma no verifica");
  // Bytes after the note are ignored by readers but covered by the signature.
  Firmado g = firmar(t.con_archivo("x", std::nullopt), semilla(1));
  // Appended after signing, so the signature no longer matches, although the decoded fields would
  // be the same as before.
  g.manifiesto.push_back(0);
  EXPECT_TRUE(t.almacen->publicar("t", g).error().es<rechazo::Firma>());
  EXPECT_FALSE(t.almacen->vigente("t"));
}

TEST(Publicar, RefusesAnUndeclaredTreeBeforeDecoding) {
  Tienda t;
  // Key 1 signed this correctly, so the signature passes. A reply about an unreadable manifest
  // would mean that decoding ran before the tree was looked up.
  auto r = t.almacen->publicar("otro", indescifrable(1));
  EXPECT_EQ(mensaje(r.error()), "el árbol «otro» no está declarado en la config");
}

TEST(Publicar, RefusesAKeyNotAllowedBeforeDecoding) {
  Tienda t;
  auto r = t.almacen->publicar("t", indescifrable(2));
  EXPECT_EQ(mensaje(r.error()), "la clave " + prueba::clave_hex(2) + " no puede publicar este árbol");
  // `autorizar` replaces the earlier permissions rather than adding to them. Tree "t" stays
  // declared with an empty key list, so key 1, which publishes in the other tests, is now refused
  // for its key and not for its tree.
  t.almacen->autorizar({{"t", {}}});
  EXPECT_TRUE(
      t.almacen->publicar("t", firmar(t.con_archivo("x", std::nullopt), semilla(1))).error().es<rechazo::Clave>());
}

TEST(Publicar, RefusesUndecodableBytes) {
  Tienda t;
  // Signature, tree and key are all good here, which leaves decoding as the first check that can
  // fail.
  EXPECT_EQ(mensaje(t.almacen->publicar("t", indescifrable(1)).error()), "el manifiesto no se puede leer");
}

TEST(Publicar, RefusesAManifestOfAnotherTreeBeforeLookingAtBaseOrBlobs) {
  Tienda t;
  // Both trees are declared with key 1, so neither the tree check nor the key check can answer in
  // place of the name comparison.
  t.almacen->autorizar({{"b", {prueba::clave_hex(1)}}, {"t", {prueba::clave_hex(1)}}});
  EXPECT_EQ(mensaje(t.almacen->publicar("b", firmar(malo_despues("c"), semilla(1))).error()),
            "el manifiesto es de «c» y se pidió publicar «b»");
  // Tree names are compared exactly: "T" is not "t".
  EXPECT_TRUE(t.almacen->publicar("t", firmar(malo_despues("T"), semilla(1))).error().es<rechazo::OtroArbol>());
}

TEST(Publicar, RefusesTypesAndHeadersThatCannotBeSent) {
  Tienda t;
  struct Caso {
    const char* que;
    std::string tipo, nombre, valor;
  };
  // Each case has one bad field and leaves the others valid. The NUL case passes its length, 9
  // letters plus the NUL, because a string built from the bare literal would stop before the NUL
  // and be a valid type.
  for (const Caso& c : std::initializer_list<Caso>{{"CRLF in a type", "text/html\r\nSet-Cookie: a=b", "X-A", "1"},
                                                   {"NUL in a type", std::string("text/html\0", 10), "X-A", "1"},
                                                   {"LF in a value", "text/plain", "X-A", "1\nX-B: 2"},
                                                   {"CR in a value", "text/plain", "X-A", "1\r"},
                                                   {"space in a name", "text/plain", "X A", "1"},
                                                   {"colon in a name", "text/plain", "X-A:", "1"},
                                                   {"empty name", "text/plain", "", "1"}}) {
    // The wrong base and the missing blob stay in the manifest, so `CabeceraInvalida` also shows
    // that types and headers are checked before either of them.
    Manifiesto m = malo_despues("t");
    m.entradas["/x"].tipo = c.tipo;
    m.cabeceras.push_back({"*", c.nombre, c.valor});
    auto r = t.almacen->publicar("t", firmar(m, semilla(1)));
    ASSERT_FALSE(r.ok()) << c.que;
    EXPECT_TRUE(r.error().es<rechazo::CabeceraInvalida>()) << c.que << ": " << mensaje(r.error());
  }
  Manifiesto bueno = t.con_archivo("x", std::nullopt);
  // The trailing tab is deliberate: a tab in a value is accepted, so the check must not turn into
  // a ban on all control characters.
  bueno.cabeceras.push_back({"/*", "Cache-Control", "public, max-age=60\t"});
  EXPECT_TRUE(t.almacen->publicar("t", firmar(bueno, semilla(1))).ok());
}

TEST(Publicar, RefusesAnotherBaseBeforeMissingBlobs) {
  Tienda t;
  std::string nada = "(nada)";
  // Nothing is published yet, so a manifest that names any base is refused. Its blob is missing
  // too, and the message shows that the base is compared first.
  EXPECT_EQ(mensaje(t.almacen->publicar("t", firmar(malo_despues("t"), semilla(1))).error()),
            "se armó sobre " + kAusente.hex() + " y el vigente es " + nada + ": alguien publicó en el medio");
  Hash primera = t.publicar("uno");
  Manifiesto sin_base = malo_despues("t");
  // The opposite mismatch: the manifest claims to be the first publication while the tree already
  // has one. An absent base only matches an empty tree.
  sin_base.base.reset();
  EXPECT_EQ(mensaje(t.almacen->publicar("t", firmar(sin_base, semilla(1))).error()),
            "se armó sobre (nada) y el vigente es " + primera.hex() + ": alguien publicó en el medio");
  // The same signed manifest twice: its base is no longer current.
  Firmado segunda = firmar(t.con_archivo("dos", primera), semilla(1));
  ASSERT_TRUE(t.almacen->publicar("t", segunda).ok());
  EXPECT_TRUE(t.almacen->publicar("t", segunda).error().es<rechazo::Base>());
}

TEST(Publicar, RefusesMissingBlobsBeforeDamagedOnes) {
  Tienda t;
  Manifiesto m = t.con_archivo("bien", std::nullopt);
  Hash roto = *t.almacen->poner(base::vista("roto"));
  // The blob's file stays at its path but holds other bytes, so the blob is present and damaged,
  // not missing.
  prueba::escribir(t.almacen->ruta_blob(roto), "otra cosa");
  m.entradas["/roto"] = {roto, 4, "text/plain", {}};
  m.entradas["/a"] = {kAusente, 1, "text/plain", {}};
  // Two paths name the same absent hash. The refusal lists it once, so the count is of distinct
  // blobs and not of entries: "/a" and "/b" together give 1. The damaged blob is not in the list.
  m.entradas["/b"] = {kAusente, 1, "text/plain", {}};
  auto r = t.almacen->publicar("t", firmar(m, semilla(1)));
  EXPECT_EQ(mensaje(r.error()), "faltan 1 blobs");
  EXPECT_EQ(std::get<rechazo::Faltan>(r.error().motivo).hashes, std::vector<Hash>{kAusente});
}

TEST(Publicar, RefusesADamagedBlob) {
  Tienda t;
  Manifiesto m = t.con_archivo("bien", std::nullopt);
  Hash roto = *t.almacen->poner(base::vista("roto"));
  prueba::escribir(t.almacen->ruta_blob(roto), "otra cosa");
  // The size 4 is the length of "roto", so the entry itself is consistent and the fault lies only
  // in the file's contents.
  m.entradas["/roto"] = {roto, 4, "text/plain", {}};
  EXPECT_EQ(mensaje(t.almacen->publicar("t", firmar(m, semilla(1))).error()),
            "el blob " + roto.hex() + " no tiene el contenido de su nombre");
  // A refused publication leaves no manifest record behind.
  EXPECT_TRUE(fs::is_empty(t.dir / "manifiestos"));
}

TEST(Publicar, ADiskErrorLeavesThePointerAlone) {
  Tienda t;
  Hash primera = t.publicar("uno");
  Firmado f = firmar(t.con_archivo("dos", primera), semilla(1));
  // The folder takes the exact name the record would get, so the failure happens while storing the
  // manifest, after every check on its contents has passed.
  fs::create_directories(t.dir / "manifiestos" / f.hash().hex());  // nothing can be renamed over it
  auto r = t.almacen->publicar("t", f);
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared, because the rest of the message depends on the system's error.
  EXPECT_TRUE(mensaje(r.error()).starts_with("disco: ")) << mensaje(r.error());
  // The pointer must not move unless the record was stored. Otherwise the tree would name a
  // manifest that cannot be read.
  EXPECT_EQ(t.almacen->vigente("t")->hash, primera);
}

TEST(Publicar, StoresTheSignedRecordUnderTheHashOfItsSignedBytes) {
  Tienda t;
  Firmado f = firmar(t.con_archivo("uno", std::nullopt), semilla(1));
  Hash h = *t.almacen->publicar("t", f);
  // The name is the hash of the manifest bytes alone. The signature is in the stored file but does
  // not count towards the name.
  EXPECT_EQ(h, Hash::de(f.manifiesto));
  EXPECT_EQ(prueba::leer(t.dir / "manifiestos" / h.hex()), base::como_texto(f.bytes()));
  // The pointer file holds the hex hash and nothing else, not even a final newline.
  EXPECT_EQ(prueba::leer(t.dir / "sitios/t"), h.hex());
}

TEST(Historia, WalksBackFromTheCurrentPublication) {
  Tienda t;
  // A tree with no publications gives an empty history rather than an error.
  EXPECT_TRUE(t.almacen->historia("t").empty());
  // Declarators in one declaration are initialised from left to right, so the chain is a, then b
  // on a, then c on b.
  Hash a = t.publicar("a"), b = t.publicar("b"), c = t.publicar("c");
  auto cadena = t.almacen->historia("t");
  ASSERT_EQ(cadena.size(), 3u);
  EXPECT_EQ(cadena[0].hash, c);
  EXPECT_EQ(cadena[1].hash, b);
  EXPECT_EQ(cadena[2].hash, a);
  EXPECT_EQ(cadena[2].manifiesto.base, std::nullopt);
  // With the oldest record gone, the walk still returns c and b. A base that cannot be found ends
  // the history without making it fail.
  fs::remove(t.dir / "manifiestos" / a.hex());
  EXPECT_EQ(t.almacen->historia("t").size(), 2u);

  // A file that names itself as its base (only a tampered store can hold one) ends the walk.
  Firmado bucle = firmar(t.con_archivo("bucle", kAusente), semilla(1));
  // The record is put under `kAusente`, the same hash it gives as its base, and the pointer is
  // then set to it. The walk must count it once and stop instead of going round forever.
  prueba::escribir(t.dir / "manifiestos" / kAusente.hex(), base::como_texto(bucle.bytes()));
  prueba::escribir(t.dir / "sitios/t", kAusente.hex());
  EXPECT_EQ(t.almacen->historia("t").size(), 1u);
}

TEST(Rollback, MovesBackOnePublicationAtATime) {
  Tienda t;
  EXPECT_EQ(mensaje(t.almacen->rollback("t").error()), "el árbol no tiene nada publicado");
  Hash a = t.publicar("a");
  // A first publication has no base to return to, and this is told apart from a tree with nothing
  // published.
  EXPECT_EQ(mensaje(t.almacen->rollback("t").error()), "es la primera publicación: no hay anterior");
  Hash b = t.publicar("b");
  t.publicar("c");
  // Rollback moves the pointer to the base of the current publication. The second call therefore
  // goes on from b to a and does not undo the first by returning to c.
  EXPECT_EQ(*t.almacen->rollback("t"), b);
  EXPECT_EQ(*t.almacen->rollback("t"), a);
  EXPECT_EQ(prueba::leer(t.dir / "sitios/t"), a.hex());
  // The next publication must be built on what is now current.
  Firmado sobre_c = firmar(t.con_archivo("d", b), semilla(1));
  // This manifest is built on b, which stopped being current with the second rollback. The same
  // content built on a is accepted below.
  EXPECT_TRUE(t.almacen->publicar("t", sobre_c).error().es<rechazo::Base>());
  EXPECT_TRUE(t.almacen->publicar("t", firmar(t.con_archivo("d", a), semilla(1))).ok());
}

TEST(Rollback, RefusesABaseThatIsGoneOrIncomplete) {
  Tienda t;
  Hash a = t.publicar("a");
  Hash b = t.publicar("b");
  // The manifest of a is still there, but the blob it lists is not. Going back would publish a
  // tree with a file that cannot be served, so the pointer must stay on b.
  fs::remove(t.almacen->ruta_blob(Hash::de(base::vista("a"))));
  EXPECT_EQ(mensaje(t.almacen->rollback("t").error()),
            "al anterior " + a.hex() + " le faltan 1 blobs: no se vuelve a él");
  EXPECT_EQ(t.almacen->vigente("t")->hash, b);
  fs::remove(t.dir / "manifiestos" / a.hex());
  // Both the manifest and its blob are gone by now, and the missing manifest is what gets
  // reported: without it there is no list of blobs to check.
  EXPECT_EQ(mensaje(t.almacen->rollback("t").error()), "el anterior " + a.hex() + " ya no está (lo barrió el gc)");
}

TEST(Replicar, TakesOverTheChainWithTheNewestBlobsOnly) {
  Tienda origen, destino;
  Hash a = origen.publicar("a"), b = origen.publicar("b");
  auto r = destino.almacen->replicar(*origen.almacen, "t");
  ASSERT_TRUE(r.ok()) << mensaje(r.error());
  EXPECT_EQ(*r, b);
  EXPECT_EQ(destino.almacen->vigente("t")->hash, b);
  // The whole chain of manifests is copied, so the destination has the history, but only the blobs
  // of the current publication come along. The blob of "b" arrives and that of "a" does not.
  EXPECT_TRUE(fs::exists(destino.dir / "manifiestos" / a.hex()));
  EXPECT_TRUE(destino.almacen->faltan(std::vector<Hash>{Hash::de(base::vista("b"))}).empty());
  EXPECT_FALSE(destino.almacen->faltan(std::vector<Hash>{Hash::de(base::vista("a"))}).empty());
  EXPECT_EQ(mensaje(destino.almacen->replicar(*origen.almacen, "nunca").error()),
            "el árbol «nunca» no está declarado en la config");
}

TEST(Replicar, RefusesWritingNothingWhenAnyManifestIsNotAllowed) {
  Tienda origen, destino;
  // Only the origin accepts key 2. The destination keeps its own permissions, and replication is
  // judged by those.
  origen.almacen->autorizar({{"t", {prueba::clave_hex(1), prueba::clave_hex(2)}}});
  Hash a = *origen.almacen->publicar("t", firmar(origen.con_archivo("a", std::nullopt), semilla(2)));
  // The current publication is signed with key 1 and would pass alone. The refusal comes from the
  // older one beneath it, so the whole chain has to be checked before the first write.
  origen.publicar("b");
  EXPECT_TRUE(destino.almacen->replicar(*origen.almacen, "t").error().es<rechazo::Clave>());
  EXPECT_TRUE(fs::is_empty(destino.dir / "manifiestos"));
  EXPECT_TRUE(fs::is_empty(destino.dir / "blobs"));
  EXPECT_TRUE(fs::is_empty(destino.dir / "sitios"));
  (void)a;
}

TEST(Replicar, RefusesAManifestStoredUnderAnotherName) {
  Tienda origen, destino;
  Hash a = origen.publicar("a");
  // A well-signed manifest of the tree, renamed in the origin to pose as `a`.
  Firmado intruso = firmar(origen.con_archivo("intruso", std::nullopt), semilla(1));
  // The signature, the key and the tree name of this record are all good. Only hashing its bytes
  // and comparing the result with the requested name can show that it is not a.
  prueba::escribir(origen.dir / "manifiestos" / a.hex(), base::como_texto(intruso.bytes()));
  auto r = destino.almacen->replicar(*origen.almacen, "t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(mensaje(r.error()), "el manifiesto " + a.hex() + " no tiene el contenido de su nombre");
  EXPECT_TRUE(fs::is_empty(destino.dir / "manifiestos"));
}

TEST(Replicar, RefusesADamagedBlobOfTheOrigin) {
  Tienda origen, destino;
  origen.publicar("a");
  Hash blob = Hash::de(base::vista("a"));
  // One byte is replaced by another, so the size still agrees and only the hash reveals the
  // damage.
  prueba::escribir(origen.almacen->ruta_blob(blob), "b");
  EXPECT_EQ(mensaje(destino.almacen->replicar(*origen.almacen, "t").error()),
            "el blob " + blob.hex() + " no tiene el contenido de su nombre");
  // The pointer is not set when a blob fails, so the destination does not show a publication it
  // could not copy.
  EXPECT_FALSE(destino.almacen->vigente("t"));
}

}  // namespace
