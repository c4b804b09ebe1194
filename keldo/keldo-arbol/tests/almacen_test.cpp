/*
 * Exercises the on-disk store in temporary folders: creation and permissions, blobs kept by hash,
 * tree names, pointer files, manifests, authorized keys and atomic writes. Many tests change files
 * under `blobs`, `manifiestos` or `sitios` behind the store's back and then ask it again, which
 * pins down what it rereads, what it checks and what it answers from its cache. `Tienda` supplies
 * a store where tree "t" accepts the key of seed 1, and its `publicar` builds each publication on
 * the current one.
 */
#include "keldo_arbol/almacen.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "comun.hpp"

namespace {

using namespace keldo_arbol::almacen;
using keldo_arbol::manifiesto::Hash;
using prueba::Carpeta;
using prueba::Tienda;
namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
mode_t modo(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Almacen, OpensCreatingItsFoldersPrivately) {
  Carpeta dir;
  auto almacen = Almacen::abrir(dir / "nuevo/tienda");
  ASSERT_TRUE(almacen.ok());
  for (const char* carpeta :
       {"nuevo", "nuevo/tienda", "nuevo/tienda/blobs", "nuevo/tienda/manifiestos", "nuevo/tienda/sitios"}) {
    EXPECT_TRUE(fs::is_directory(dir / carpeta)) << carpeta;
    // The mask picks group write and every bit for others: 0750 and 0700 give 0, while 0755 would
    // leave 0005.
    EXPECT_EQ(modo(dir / carpeta) & 0027, 0u) << carpeta;  // 0750 at most
  }
  auto blob = (*almacen)->poner(base::vista("x"));
  EXPECT_EQ(modo((*almacen)->ruta_blob(*blob).parent_path()) & 0027, 0u);

  // A plain file stands where a folder is needed. Opening fails and names it, and the `blobs`
  // folder made along the way is not removed.
  prueba::escribir(dir / "roto/manifiestos", "soy un archivo");
  auto roto = Almacen::abrir(dir / "roto");
  ASSERT_FALSE(roto.ok());
  EXPECT_NE(base::mensaje(roto.error()).find("manifiestos"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "roto/blobs"));
}

TEST(Almacen, StoresBlobsOnceUnderTheirHash) {
  Tienda t;
  // Empty content is a valid blob, with its own hash and a file of zero bytes.
  auto vacio = t.almacen->poner({});
  ASSERT_TRUE(vacio.ok());
  EXPECT_EQ(*vacio, Hash::de({}));
  EXPECT_EQ(prueba::leer(t.almacen->ruta_blob(*vacio)), "");
  std::string nombre = vacio->hex();
  // The folder is the first two hex digits and the file name repeats the whole hash: "ab12…" lives
  // at blobs/ab/ab12….
  EXPECT_EQ(t.almacen->ruta_blob(*vacio), t.dir.ruta() / "blobs" / nombre.substr(0, 2) / nombre);

  Hash h = *t.almacen->poner(base::vista("hola"));
  // A second put with the same bytes writes nothing, even over a damaged file.
  prueba::escribir(t.almacen->ruta_blob(h), "dañado");
  EXPECT_EQ(*t.almacen->poner(base::vista("hola")), h);
  EXPECT_EQ(prueba::leer(t.almacen->ruta_blob(h)), "dañado");
  // `leer_blob` hands back what the file holds without comparing it to the hash; `leer_rutas` is
  // the one that checks.
  EXPECT_EQ(base::como_texto(*t.almacen->leer_blob(h)), "dañado");

  Hash ausente = Hash::de(base::vista("nunca"));
  std::vector<Hash> pedidos{ausente, h, ausente};
  // The answer keeps the order and the repetitions of the request, so a hash asked for twice is
  // reported twice.
  EXPECT_EQ(t.almacen->faltan(pedidos), (std::vector<Hash>{ausente, ausente}));
  EXPECT_FALSE(t.almacen->leer_blob(ausente).ok());
  // No temporary file stays behind.
  for (const auto& e : fs::recursive_directory_iterator(t.dir.ruta())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(Almacen, TreeNamesAreOneSafeFileName) {
  for (std::string_view bueno : {"a", "blog", "Blog.es", "a_b-c.d", "0"}) {
    EXPECT_TRUE(nombre_valido(bueno)) << bueno;
  }
  // One over the limit: 128 characters pass at the end of this test and 129 do not.
  std::string largo(129, 'a');
  // The list type is spelled out because literals mixed with a `string_view` give the loop no
  // single type to deduce.
  for (std::string_view malo :
       std::initializer_list<std::string_view>{"", ".", "..", ".oculto", "-a", "a/b", "../x", "a b", "blog.tmp-4242",
                                               "x.tmp", "a\n", std::string_view(largo)}) {
    EXPECT_FALSE(nombre_valido(malo)) << malo;
  }
  EXPECT_TRUE(nombre_valido(std::string(128, 'a')));
}

TEST(Almacen, ListsTreesInByteOrderSkippingTemporaryFiles) {
  Tienda t;
  // Nothing has been published here, so the pointers lead to no stored manifest; `arboles` goes by
  // file names alone. Byte order puts "Blog" first, since 'B' (0x42) sorts before 'a' (0x61).
  for (const char* n : {"blog", "Blog", "alfa.uno", "blog.tmp-4242", ".blog.tmp-ab12"}) {
    prueba::escribir(t.dir / "sitios" / n, std::string(64, '0'));
  }
  EXPECT_EQ(t.almacen->arboles(), (std::vector<std::string>{"Blog", "alfa.uno", "blog"}));
}

TEST(Almacen, CurrentPublicationFollowsThePointerFile) {
  Tienda t;
  EXPECT_FALSE(t.almacen->vigente("t"));
  Hash h = t.publicar("uno");
  fs::path puntero = t.dir / "sitios/t";
  EXPECT_EQ(prueba::leer(puntero), h.hex());
  ASSERT_TRUE(t.almacen->vigente("t"));
  EXPECT_EQ(t.almacen->vigente("t")->hash, h);

  // A pointer written by hand may use upper case and end in a newline and still names the same
  // publication.
  std::string mayusculas = h.hex();
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(c));
  prueba::escribir(puntero, mayusculas + "\n");
  EXPECT_EQ(t.almacen->vigente("t")->hash, h);

  // A pointer to a deleted manifest reads as unpublished (for a store that has not cached
  // it); a new pointer is seen at the next call.
  Hash otro = t.publicar("dos");
  fs::rename(t.dir / "manifiestos" / h.hex(), t.dir / "guardado");
  // Opened after the manifest was moved away, so its cache cannot hold `h`, whereas `t.almacen`
  // loaded it in the checks above. Opening it earlier and using it would spoil the comparison.
  auto fresco = *Almacen::abrir(t.dir.ruta());
  prueba::escribir(puntero, h.hex());
  EXPECT_FALSE(fresco->vigente("t"));
  EXPECT_EQ(t.almacen->vigente("t")->hash, h);  // the cache still holds it
  prueba::escribir(puntero, otro.hex());
  EXPECT_EQ(fresco->vigente("t")->hash, otro);

  // The cache does not hide a bad pointer: the same store that still holds both manifests now
  // reports no publication.
  prueba::escribir(puntero, "no es un hash");
  EXPECT_FALSE(t.almacen->vigente("t"));
  EXPECT_FALSE(t.almacen->vigente("../sitios/t"));
}

// An old pointer is trusted on an unchanged look; a pointer renamed over it is another file,
// even when its times are as old.
TEST(Almacen, APointerRenamedOverAnOldOneIsSeen) {
  Tienda t;
  Hash uno = t.publicar("uno");
  Hash dos = t.publicar("dos");
  fs::path puntero = t.dir / "sitios/t";
  // Access time first, then modification time. The same array is applied to both files, so their
  // modification times are identical.
  const struct timespec hace_una_hora[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, puntero.c_str(), hace_una_hora, 0), 0);
  EXPECT_EQ(t.almacen->vigente("t")->hash, dos);
  // Asked twice on purpose: the first call reads the aged pointer, and the second meets it
  // unchanged.
  EXPECT_EQ(t.almacen->vigente("t")->hash, dos);

  fs::path nuevo = t.dir / "nuevo";
  // Another 64-digit hash, so the size matches the old pointer as well as the modification time.
  // Neither can reveal the change, and the store has to notice that it is a different file.
  prueba::escribir(nuevo, uno.hex());
  ASSERT_EQ(::utimensat(AT_FDCWD, nuevo.c_str(), hace_una_hora, 0), 0);
  fs::rename(nuevo, puntero);
  EXPECT_EQ(t.almacen->vigente("t")->hash, uno);
}

TEST(Almacen, LoadsAStoredManifestWithTrailingBytes) {
  Tienda t;
  Hash h = t.publicar("uno");
  fs::path archivo = t.dir / "manifiestos" / h.hex();
  prueba::escribir(archivo, prueba::leer(archivo) + "extra");
  auto p = t.almacen->manifiesto(h);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->manifiesto.arbol, "t");
  // The same store loaded this manifest a moment ago, yet gives nothing once the file is
  // unreadable: `manifiesto` answers from the disk, unlike `vigente` above.
  prueba::escribir(archivo, "basura");
  EXPECT_FALSE(t.almacen->manifiesto(h));
}

TEST(Almacen, ReadsTheFilesAFilterKeepsCheckingEachBlob) {
  Tienda t;
  Hash h = t.publicar("uno");
  const auto todo = [](std::string_view) { return true; };
  auto r = t.almacen->leer_rutas(h, todo);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->archivos.size(), 1u);
  EXPECT_EQ(r->archivos[0].first, "/i");
  EXPECT_EQ(std::string(r->archivos[0].second.begin(), r->archivos[0].second.end()), "uno");
  const Hash blob = r->manifiesto.entradas.at("/i").hash;
  fs::remove(t.almacen->ruta_blob(blob));
  // "dos" is as long as "uno", so a size check would pass and only the hash can expose the swap.
  prueba::escribir(t.almacen->ruta_blob(blob), "dos");
  auto roto = t.almacen->leer_rutas(h, todo);
  ASSERT_FALSE(roto.ok());
  EXPECT_EQ(roto.error().texto, "/i: el blob " + blob.hex() + " está roto");
  fs::remove(t.almacen->ruta_blob(blob));
  EXPECT_TRUE(t.almacen->leer_rutas(h, [](std::string_view) { return false; }).ok());  // no blob read
  // The same missing blob that went unnoticed with the filter refusing every path is a failure
  // once the filter keeps "/i".
  EXPECT_FALSE(t.almacen->leer_rutas(h, todo).ok());
  Hash otro;
  otro.bytes.fill(5);
  EXPECT_EQ(t.almacen->leer_rutas(otro, todo).error().texto, "el manifiesto " + otro.hex() + " no está en el almacén");
}

TEST(Almacen, AuthorizesKeysCaseInsensitivelyButExactly) {
  Tienda t;
  auto firmado = keldo_arbol::manifiesto::firmar(t.con_archivo("x", std::nullopt), prueba::semilla(1));
  std::string clave = prueba::clave_hex(1);
  std::string mayusculas = clave;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(c));
  t.almacen->autorizar({{"t", {mayusculas}}});
  EXPECT_TRUE(t.almacen->verificar_firmado("t", firmado).ok());
  // The key is not trimmed, so the added space makes it another key. The refusal also shows that
  // `autorizar` replaces the earlier list: had the upper-case key survived, this would still
  // verify.
  t.almacen->autorizar({{"t", {clave + " "}}});
  EXPECT_TRUE(t.almacen->verificar_firmado("t", firmado).error().es<rechazo::Clave>());
  // A tree whose name could leave the store's folder is never declared.
  t.almacen->autorizar({{"../t", {clave}}});
  // The manifest itself names "../t", so the refusal comes from the tree not being declared and
  // not from a mismatch between the two names.
  auto otro = keldo_arbol::manifiesto::firmar(t.con_archivo("x", std::nullopt, "../t"), prueba::semilla(1));
  EXPECT_TRUE(t.almacen->publicar("../t", otro).error().es<rechazo::ArbolNoDeclarado>());
}

}  // namespace

namespace {

TEST(EscribirAtomico, ConcurrentWritersNeverShareATemporaryFile) {
  Carpeta dir;
  fs::path destino = dir / "archivo";
  std::vector<std::string> contenidos;
  // Each writer has its own letter repeated 100000 times, so a file mixing two writers would equal
  // none of the contents.
  for (int i = 0; i < 8; ++i) contenidos.push_back(std::string(100000, static_cast<char>('a' + i)));
  std::vector<std::thread> hilos;
  std::atomic<int> fallos = 0;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    hilos.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        if (!escribir_atomico(destino, base::vista(contenidos[i])).ok()) ++fallos;
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallos, 0);
  // Which of the 160 writes lands last is open, so any of the eight contents will do as long as it
  // is whole.
  EXPECT_NE(std::find(contenidos.begin(), contenidos.end(), prueba::leer(destino)), contenidos.end());
  // The target is the folder's only entry, so no writer left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.ruta()), fs::directory_iterator()), 1);
}

}  // namespace
