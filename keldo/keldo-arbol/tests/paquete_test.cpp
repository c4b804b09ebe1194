/*
 * Checks how files and in-memory bytes become a package, and how a package is published into a
 * local store. A package maps rooted paths to entries with hash, type and compressed variants, and
 * keeps blobs by hash, each with the source its bytes come from. The first tests fill packages
 * through desde_dir, agregar or agregar_todos and inspect both maps; the later ones pass them to
 * publicar_local and look at the outcome and the store. File sources are read again on publishing,
 * so a file must not change between packing and publishing.
 */
#include "keldo_arbol/paquete.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>

#include "comun.hpp"

namespace {

using namespace keldo_arbol::paquete;
using keldo_arbol::almacen::rechazo::Clave;
using keldo_core::modelo::Codificacion;
using prueba::Carpeta;
using prueba::Tienda;
namespace fs = std::filesystem;

// Packs for tree "t" with the tests' own type table. A failure is recorded and gives an empty
// package, so the caller's later checks run instead of dereferencing an error.
Paquete empacar(const fs::path& dir, Opciones o = {}) {
  auto p = Paquete::desde_dir(dir, "t", std::move(o), prueba::tipos());
  EXPECT_TRUE(p.ok()) << (p ? "" : base::mensaje(p.error()));
  return p ? std::move(*p) : Paquete{};
}

std::vector<std::string> rutas(const Paquete& p) {
  std::vector<std::string> r;
  for (const auto& [ruta, e] : p.entradas) r.push_back(ruta);
  return r;
}

// Text that compresses well, `n` bytes long.
std::string prosa(std::size_t n) {
  std::string t;
  while (t.size() < n) t += "la casa de la sierra tiene un patio. ";
  t.resize(n);
  return t;
}

// Noise that compression cannot shrink, the same on every run. It takes the top byte of each step
// because the low bits of such a generator repeat after short cycles.
std::string ruido(std::size_t n) {
  std::string t;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  return t;
}

TEST(Paquete, WalksRegularFilesUnderRootedPaths) {
  Carpeta dir;
  prueba::escribir(dir / "index.html", "<p>hola</p>");
  prueba::escribir(dir / "a/b.css", "p{}");
  prueba::escribir(dir / "a/c/d.txt", "d");
  // A backslash in a name turns into a path separator, and a byte that is not UTF-8 into U+FFFD,
  // as the expected paths show.
  prueba::escribir(dir / "con\\barra.txt", "x");
  prueba::escribir(dir / "mal\xff.txt", "y");
  prueba::escribir(dir / ".well-known/x.txt", "oculto");
  prueba::escribir(dir / ".oculto", "oculto");
  // The two links and the named pipe below are not regular files and must not appear in the
  // package. Opening the pipe for reading would also block, as nothing writes to it.
  fs::create_symlink(dir / "index.html", dir / "enlace.html");
  fs::create_directory_symlink(dir / "a", dir / "enlace");
  ::mkfifo((dir / "tubo").c_str(), 0600);

  Paquete p = empacar(dir.ruta());
  EXPECT_EQ(rutas(p),
            (std::vector<std::string>{"/a/b.css", "/a/c/d.txt", "/con/barra.txt", "/index.html", "/mal\uFFFD.txt"}));
  EXPECT_EQ(p.entradas.at("/index.html").tipo, "text/html; charset=utf-8");
  EXPECT_EQ(p.entradas.at("/index.html").hash, keldo_arbol::manifiesto::Hash::de(base::vista("<p>hola</p>")));
  // Five different contents, each too short to get a variant.
  EXPECT_EQ(p.blobs.size(), 5u);

  Opciones con_ocultos;
  con_ocultos.ocultos = true;
  Paquete q = empacar(dir.ruta(), con_ocultos);
  EXPECT_TRUE(q.entradas.contains("/.well-known/x.txt"));
  EXPECT_TRUE(q.entradas.contains("/.oculto"));

  // A folder with nothing but hidden files packs into an empty package without error, whereas a
  // folder that does not exist is a failure.
  Carpeta vacia;
  prueba::escribir(vacia / ".solo", "x");
  Paquete nada = empacar(vacia.ruta());
  EXPECT_TRUE(nada.entradas.empty());
  EXPECT_TRUE(nada.blobs.empty());
  EXPECT_TRUE(nada.manifiesto(std::nullopt, 0, "").entradas.empty());

  EXPECT_FALSE(Paquete::desde_dir(dir / "no-existe", "t", {}, prueba::tipos()).ok());
}

TEST(Paquete, MakesVariantsThatSaveMoreThanATenth) {
  Paquete p = Paquete::nuevo("t", {}, prueba::tipos());
  // 255 and 256 bytes lie on either side of the smallest size that gets variants.
  ASSERT_TRUE(p.agregar("/255.txt", Fuente::bytes(base::Bytes(255, 'a'))).ok());
  ASSERT_TRUE(p.agregar("/256.txt", Fuente::bytes(base::Bytes(256, 'a'))).ok());
  // Large enough and of a text type, so only the lack of any saving keeps this one from getting
  // variants.
  std::string desorden = ruido(4096);
  ASSERT_TRUE(p.agregar("/ruido.txt", Fuente::bytes(base::Bytes(desorden.begin(), desorden.end()))).ok());
  // The same bytes as /dato below, which does get variants: the type decides. /dato has no
  // extension, and the type passed explicitly is the one used.
  ASSERT_TRUE(p.agregar("/foto.png", Fuente::bytes(base::Bytes(4096, 'a'))).ok());
  ASSERT_TRUE(p.agregar("/dato", Fuente::bytes(base::Bytes(4096, 'a')), "text/csv").ok());
  EXPECT_TRUE(p.entradas.at("/255.txt").variantes.empty());
  EXPECT_TRUE(p.entradas.at("/ruido.txt").variantes.empty());
  EXPECT_TRUE(p.entradas.at("/foto.png").variantes.empty());
  EXPECT_EQ(p.entradas.at("/dato").tipo, "text/csv");
  EXPECT_EQ(p.entradas.at("/dato").variantes.size(), 2u);

  const auto& v = p.entradas.at("/256.txt").variantes;
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].codificacion, Codificacion::Zstd);
  EXPECT_EQ(v[1].codificacion, Codificacion::Gzip);
  for (const auto& variante : v) {
    // A variant must save more than a tenth: nine tenths of 256 is 230.4, so 230 bytes is the most
    // allowed.
    EXPECT_LE(variante.tamano, 230u);
    ASSERT_TRUE(p.blobs.contains(variante.hash));
    EXPECT_EQ(p.blobs.at(variante.hash).leer()->size(), variante.tamano);
  }

  Opciones sin;
  sin.comprimir = false;
  Paquete q = Paquete::nuevo("t", sin, prueba::tipos());
  ASSERT_TRUE(q.agregar("/256.txt", Fuente::bytes(base::Bytes(256, 'a'))).ok());
  EXPECT_TRUE(q.entradas.at("/256.txt").variantes.empty());
}

TEST(Paquete, VariantsDecompressWithTheRealTools) {
  Carpeta dir;
  std::string texto = prosa(10000);
  Paquete p = Paquete::nuevo("t", {}, prueba::tipos());
  ASSERT_TRUE(p.agregar("/a.txt", Fuente::bytes(base::Bytes(texto.begin(), texto.end()))).ok());
  for (const auto& v : p.entradas.at("/a.txt").variantes) {
    bool zstd = v.codificacion == Codificacion::Zstd;
    std::string herramienta = zstd ? "zstd" : "gzip";
    // A missing tool skips only its own variant; the other is still checked.
    if (std::system(("command -v " + herramienta + " >/dev/null").c_str()) != 0) continue;
    fs::path archivo = dir / (zstd ? "v.zst" : "v.gz");
    prueba::escribir(archivo, base::como_texto(*p.blobs.at(v.hash).leer()));
    std::string orden = herramienta + " -dc " + archivo.string() + " > " + (dir / "salida").string();
    ASSERT_EQ(std::system(orden.c_str()), 0) << orden;
    EXPECT_EQ(prueba::leer(dir / "salida"), texto) << herramienta;
  }
}

// Added all at once (prepared on several threads), files make the package that adding them one
// by one makes: same entries, same blobs from the same sources, a later path replacing an
// earlier one; a missing file is the failure, with the files before it in.
TEST(Paquete, AddingAllAtOnceMakesThePackageOneByOneMakes) {
  Carpeta d;
  const std::string largo(4000, 'x');
  d.escribir("a.html", "<p>" + largo + "</p>");
  d.escribir("b.png", largo);
  d.escribir("c.txt", "corto");
  const auto archivos = [&](bool con_faltante) {
    // /b.png and /m.txt hold the same 4000 bytes, one from a file and one from memory, so they
    // share a blob and the comparison of sources below shows which one is kept. /a.html comes
    // twice, and its second content should win.
    std::vector<Paquete::Archivo> a{{"/a.html", Fuente::archivo(d.ruta() / "a.html"), std::nullopt},
                                    {"/b.png", Fuente::archivo(d.ruta() / "b.png"), std::nullopt},
                                    {"/m.txt", Fuente::bytes(base::Bytes(largo.begin(), largo.end())), std::nullopt},
                                    {"/c", Fuente::archivo(d.ruta() / "c.txt"), std::string("text/css")},
                                    {"/a.html", Fuente::bytes(base::Bytes(3000, 'y')), std::nullopt}};
    // Third in the list, after /a.html and /b.png. Those two are in the package when the failure
    // comes, and the second /a.html is never reached, so the first one's entry stands.
    if (con_faltante) a.insert(a.begin() + 2, {"/falta.txt", Fuente::archivo(d.ruta() / "no-existe"), std::nullopt});
    return a;
  };
  for (const bool con_faltante : {false, true}) {
    SCOPED_TRACE(con_faltante ? "with a missing file" : "all there");
    Paquete uno = Paquete::nuevo("t", {}, prueba::tipos());
    std::optional<ErrorIO> fallo_uno;
    for (auto& a : archivos(con_faltante))
      if (auto r = uno.agregar(a.ruta, a.fuente, a.tipo); !r) {
        // Stops at the first failure, the result that the threaded version has to match whichever
        // file its threads finish first.
        fallo_uno = r.error();
        break;
      }
    Paquete todos = Paquete::nuevo("t", {}, prueba::tipos());
    auto r = todos.agregar_todos(archivos(con_faltante));
    EXPECT_EQ(r.ok(), !fallo_uno);
    if (!r && fallo_uno) {
      // The message must be that of the missing file too, not just some failure.
      EXPECT_EQ(base::mensaje(r.error()), base::mensaje(*fallo_uno));
    }
    EXPECT_EQ(todos.entradas, uno.entradas);
    ASSERT_EQ(todos.blobs.size(), uno.blobs.size());
    for (const auto& [h, fuente] : uno.blobs) {
      ASSERT_TRUE(todos.blobs.contains(h));
      // Comparing origins rather than bytes catches a package that holds the right content from
      // the wrong source.
      EXPECT_EQ(todos.blobs.at(h).origen(), fuente.origen());
    }
  }
}

TEST(Paquete, SameContentSharesOneBlob) {
  Carpeta dir;
  prueba::escribir(dir / "a.png", "igual");
  prueba::escribir(dir / "b.png", "igual");
  Paquete p = empacar(dir.ruta());
  EXPECT_EQ(p.entradas.at("/a.png").hash, p.entradas.at("/b.png").hash);
  EXPECT_EQ(p.blobs.size(), 1u);
  // The file source is kept, not the bytes.
  EXPECT_TRUE(std::holds_alternative<fs::path>(p.blobs.begin()->second.origen()));
}

TEST(PublicarLocal, PublishesThenFindsNothingChanged) {
  Tienda t;
  Carpeta dir;
  prueba::escribir(dir / "index.html", prosa(1000));
  prueba::escribir(dir / "a.png", "png");
  Paquete p = empacar(dir.ruta());

  auto primera = publicar_local(*t.almacen, p, prueba::semilla(1), "primera");
  ASSERT_TRUE(primera.ok()) << keldo_arbol::almacen::mensaje(primera.error());
  const Nuevo& nuevo = std::get<Nuevo>(*primera);
  EXPECT_EQ(nuevo.blobs, 4u);  // two files, two variants
  EXPECT_EQ(t.almacen->vigente("t")->hash, nuevo.hash);
  EXPECT_EQ(t.almacen->historia("t")[0].manifiesto.nota, "primera");

  // Another note or key changes nothing that is served.
  t.almacen->autorizar({{"t", {prueba::clave_hex(1), prueba::clave_hex(2)}}});
  // Seed 2 is authorised just above, so this gets past the key check and reaches the comparison
  // with the current publication, whose hash is returned.
  auto segunda = publicar_local(*t.almacen, empacar(dir.ruta()), prueba::semilla(2), "otra nota");
  ASSERT_TRUE(segunda.ok());
  EXPECT_EQ(std::get<SinCambios>(*segunda).hash, nuevo.hash);

  prueba::escribir(dir / "a.png", "PNG");
  auto tercera = publicar_local(*t.almacen, empacar(dir.ruta()), prueba::semilla(1), "");
  ASSERT_TRUE(tercera.ok());
  // Only a.png changed; index.html and its two variants are already in the store.
  EXPECT_EQ(std::get<Nuevo>(*tercera).blobs, 1u);
  // The base is the first publication, since the second attempt published nothing.
  EXPECT_EQ(t.almacen->historia("t")[0].manifiesto.base, nuevo.hash);

  // No file differs this time. The list of immutable paths alone is enough to make a new
  // publication.
  Opciones con_inmutables;
  con_inmutables.inmutables = {"/assets/*"};
  auto cuarta = publicar_local(*t.almacen, empacar(dir.ruta(), con_inmutables), prueba::semilla(1), "");
  EXPECT_TRUE(std::holds_alternative<Nuevo>(*cuarta));
}

TEST(PublicarLocal, ARefusalLeavesTheStoredBlobs) {
  Tienda t;
  Carpeta dir;
  prueba::escribir(dir / "a.png", "png");
  Paquete p = empacar(dir.ruta());
  // Seed 3 is not authorised for the tree. Blobs are stored before the key is refused, so they
  // stay behind without a manifest naming them, and no pointer is written.
  auto r = publicar_local(*t.almacen, p, prueba::semilla(3), "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().es<Clave>());
  EXPECT_TRUE(t.almacen->faltan(std::vector{p.entradas.at("/a.png").hash}).empty());
  EXPECT_FALSE(t.almacen->vigente("t"));
}

TEST(PublicarLocal, AFileChangedAfterPackingIsRefusedAndNotStored) {
  Tienda t;
  Carpeta dir;
  prueba::escribir(dir / "a.png", "antes");
  Paquete p = empacar(dir.ruta());
  // The package still holds the hash of the old content, while its source is this path and now
  // gives other bytes.
  prueba::escribir(dir / "a.png", "después");
  auto r = publicar_local(*t.almacen, p, prueba::semilla(1), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(keldo_arbol::almacen::mensaje(r.error()),
            "disco: cambió mientras se guardaba " + (dir / "a.png").string() + ": Input/output error");
  // The old hash is still missing from the store, so the new bytes were not saved under a name
  // that does not match them.
  EXPECT_EQ(t.almacen->faltan(std::vector<keldo_arbol::manifiesto::Hash>{p.entradas.at("/a.png").hash}).size(), 1u);
  EXPECT_FALSE(t.almacen->vigente("t"));

  // With the file gone the same package fails on reading it, and that too is reported as a disk
  // error.
  fs::remove(dir / "a.png");
  auto sin_archivo = publicar_local(*t.almacen, p, prueba::semilla(1), "");
  ASSERT_FALSE(sin_archivo.ok());
  EXPECT_TRUE(keldo_arbol::almacen::mensaje(sin_archivo.error()).starts_with("disco: "));
}

}  // namespace

namespace {

TEST(Paquete, TheServersTableLabelsAndCompresses) {
  Carpeta dir;
  prueba::escribir(dir / "index.html", prosa(1000));
  // Both files hold the same compressible text, so the PNG goes without variants because of its
  // type alone.
  prueba::escribir(dir / "foto.png", prosa(1000));
  auto p = Paquete::desde_dir(dir.ruta(), "t", {}, tipos_del_servidor());
  ASSERT_TRUE(p.ok());
  const Entrada& html = p->entradas.at("/index.html");
  EXPECT_EQ(html.tipo, "text/html; charset=utf-8");
  EXPECT_EQ(html.variantes.size(), 2u);
  EXPECT_EQ(p->entradas.at("/foto.png").tipo, "image/png");
  EXPECT_TRUE(p->entradas.at("/foto.png").variantes.empty());
}

}  // namespace
