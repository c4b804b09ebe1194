// The store as serving's trees interface: lookups, the blob check, variants, tags, headers
// and redirects, directly and through the in-process request entry point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "../../keldo-red/src/archivos/en_memoria.hpp"
#include "../../keldo-red/tests/servir_prueba.hpp"
#include "comun.hpp"

namespace {

using keldo_arbol::almacen::Almacen;
using keldo_arbol::manifiesto::Entrada;
using keldo_arbol::manifiesto::Hash;
using keldo_arbol::manifiesto::Manifiesto;
using keldo_arbol::manifiesto::Variante;
using keldo_core::modelo::Codificacion;
using keldo_red::disco::Tipo;
using prueba::Tienda;
namespace fs = std::filesystem;

// A tree "t" built file by file; each publication keeps the files of the one before.
struct Arbol : Tienda {
  Manifiesto m{.arbol = "t", .tiempo = 1700000000};

  Entrada& archivo(const std::string& ruta, std::string_view contenido, std::string tipo = "text/plain") {
    return m.entradas[ruta] = {*almacen->poner(base::vista(contenido)), contenido.size(), std::move(tipo), {}};
  }
  Hash publicar() {
    auto r = almacen->publicar("t", keldo_arbol::manifiesto::firmar(m, prueba::semilla(1)));
    EXPECT_TRUE(r.ok()) << (r ? "" : keldo_arbol::almacen::mensaje(r.error()));
    if (r) m.base = *r;
    return r ? *r : Hash{};
  }
  fs::path blob(std::string_view contenido) const { return almacen->ruta_blob(Hash::de(base::vista(contenido))); }
};

// Rewrites a blob file in place (as damage would), keeping its permissions aside.
void danar(const fs::path& ruta, std::string_view bytes) {
  fs::permissions(ruta, fs::perms::owner_write, fs::perm_options::add);
  prueba::escribir(ruta, bytes);
}

// Puts other bytes of the same size at `blob` by rename, with the old file's times.
void reemplazar_igual(const fs::path& blob) {
  struct ::stat antes {};
  ::stat(blob.c_str(), &antes);
  const fs::path falso = blob.string() + ".falso";
  prueba::escribir(falso, "contenido malo!");
  const struct ::timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
  ::utimensat(AT_FDCWD, falso.c_str(), tiempos, 0);
  fs::rename(falso, blob);
}

TEST(ServirArbol, ExistenceFollowsTheManifestAlone) {
  Arbol a;
  for (const char* ruta : {"/", "", "/x"}) EXPECT_EQ(a.almacen->existe("t", ruta), Tipo::Nada) << ruta;
  EXPECT_FALSE(a.almacen->pieza("t", "/"));
  EXPECT_FALSE(a.almacen->redireccion("t", "/", ""));

  a.publicar();  // no entries
  EXPECT_EQ(a.almacen->existe("t", "/"), Tipo::Directorio);
  EXPECT_EQ(a.almacen->existe("t", ""), Tipo::Directorio);
  EXPECT_EQ(a.almacen->existe("t", "/x"), Tipo::Nada);

  a.archivo("/docs/a.html", "a");
  a.archivo("/b", "b");
  a.archivo("/b/c", "c");
  a.publicar();
  const std::vector<std::pair<const char*, Tipo>> casos = {
      {"/docs", Tipo::Directorio},     {"/docs/", Tipo::Directorio}, {"/doc", Tipo::Nada},      {"/docs/a", Tipo::Nada},
      {"/docs/a.html", Tipo::Archivo}, {"/b", Tipo::Archivo},        {"/b/", Tipo::Directorio}, {"/", Tipo::Directorio},
  };
  for (const auto& [ruta, tipo] : casos) EXPECT_EQ(a.almacen->existe("t", ruta), tipo) << ruta;
  EXPECT_EQ(a.almacen->existe("otro", "/"), Tipo::Nada);
  EXPECT_EQ(a.almacen->existe("../t", "/"), Tipo::Nada);
  EXPECT_FALSE(a.almacen->pieza("t", "/docs"));  // directories are the walk's business
}

TEST(ServirArbol, PieceCarriesTagTimeVariantsHeadersAndImmutability) {
  Arbol a;
  Entrada& e = a.archivo("/app.3f2a.css", "p{color:red}", "text/css");
  e.variantes = {{Codificacion::Gzip, *a.almacen->poner(base::vista("gz")), 2},
                 {Codificacion::Zstd, *a.almacen->poner(base::vista("zs")), 2}};
  a.m.inmutables = {"/nada/*", "*.css"};
  a.m.cabeceras = {{"*.css", "X-Uno", "1"}, {"/app*", "X-Uno", "2"}, {"*.js", "X-No", "3"}};
  a.publicar();

  auto p = a.almacen->pieza("t", "/app.3f2a.css");
  ASSERT_TRUE(p);
  const std::string hash = Hash::de(base::vista("p{color:red}")).hex();
  EXPECT_EQ(p->ruta, a.blob("p{color:red}").string());
  EXPECT_EQ(p->tipo, "text/css");
  EXPECT_EQ(p->etag, "\"" + hash.substr(0, 32) + "\"");
  EXPECT_EQ(p->etag.size(), 34u);
  EXPECT_EQ(p->modificado, (keldo_red::archivos::Instante{1700000000, 0}));
  ASSERT_EQ(p->variantes.size(), 2u);
  EXPECT_EQ(p->variantes[0].codificacion, Codificacion::Gzip);  // manifest order kept
  EXPECT_EQ(p->variantes[0].ruta, a.blob("gz").string());
  EXPECT_EQ(p->variantes[1].tamano, 2u);
  EXPECT_TRUE(p->inmutable);
  using Pares = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(p->cabeceras, (Pares{{"X-Uno", "1"}, {"X-Uno", "2"}}));

  // The same bytes in another publication keep their tag. Variants are checked once chosen: a
  // missing one opens to nothing, silently.
  a.archivo("/otra.txt", "p{color:red}", "text/css");
  a.publicar();
  fs::remove(a.blob("gz"));
  testing::internal::CaptureStderr();
  auto q = a.almacen->pieza("t", "/otra.txt");
  auto r = a.almacen->pieza("t", "/app.3f2a.css");
  ASSERT_TRUE(q && r);
  ASSERT_EQ(r->variantes.size(), 2u);
  ASSERT_TRUE(r->abrir_variante);
  EXPECT_FALSE(r->abrir_variante->abrir(r->variantes[0]));
  EXPECT_TRUE(r->abrir_variante->abrir(r->variantes[1]));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(q->etag, p->etag);
  EXPECT_FALSE(q->inmutable);
}

TEST(ServirArbol, ABlobIsServedOnlyWhileItsBytesMatchItsName) {
  Arbol a;
  a.archivo("/i.txt", "contenido bueno");
  a.publicar();
  const fs::path blob = a.blob("contenido bueno");
  const std::string aviso = "keldo: el blob " + Hash::de(base::vista("contenido bueno")).hex() +
                            " no tiene el contenido de su nombre: no se sirve\n";

  // Damaged before it was ever checked, with the same size.
  danar(blob, "contenido malo!");
  for (int vez = 0; vez < 2; ++vez) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), aviso) << "every request reports it";
  }
  // Restored: served again; then damaged after it was found sound.
  danar(blob, "contenido bueno");
  EXPECT_TRUE(a.almacen->blob_sano(Hash::de(base::vista("contenido bueno"))));
  EXPECT_TRUE(a.almacen->pieza("t", "/i.txt"));
  danar(blob, "otro contenido, más largo");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), aviso);
  // A file put in its place by rename, same size and time, is checked again too.
  danar(blob, "contenido bueno");
  EXPECT_TRUE(a.almacen->pieza("t", "/i.txt"));
  reemplazar_igual(blob);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), aviso);

  fs::remove(blob);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing blob is silent";
  EXPECT_EQ(a.almacen->existe("t", "/i.txt"), Tipo::Archivo);
}

// What a piece's held descriptor reads from its start.
std::string leer_abierto(const keldo_red::disco::PiezaArbol& p) {
  std::string bytes(4096, '\0');
  const ssize_t n = ::pread(p.abierto->fd->get(), bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

TEST(ServirArbol, AHeldBlobIsHandedOutOnlyWhileItsPathNamesTheFileHashed) {
  const std::string bueno = "contenido bueno";
  // Each change leaves at the blob's path something other than the file that was hashed.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cambios = {
      {"replaced by rename, same size and times", reemplazar_igual},
      {"truncated", [](const fs::path& blob) { fs::resize_file(blob, 3); }},
      {"written in place", [](const fs::path& blob) { danar(blob, "contenido malo!"); }},
      {"removed", [](const fs::path& blob) { fs::remove(blob); }},
      {"swapped for a link to other bytes",
       [](const fs::path& blob) {
         prueba::escribir(blob.string() + ".otro", "contenido malo!");
         fs::remove(blob);
         fs::create_symlink(blob.filename().string() + ".otro", blob);
       }},
  };
  for (const auto& [nombre, cambiar] : cambios) {
    SCOPED_TRACE(nombre);
    Arbol a;
    a.archivo("/i.txt", bueno);
    a.publicar();
    const fs::path blob = a.blob(bueno);
    auto p = a.almacen->pieza("t", "/i.txt");
    ASSERT_TRUE(p && p->abierto);
    EXPECT_EQ(leer_abierto(*p), bueno);
    EXPECT_EQ(a.almacen->blobs_abiertos(), 1u);

    cambiar(blob);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
    testing::internal::GetCapturedStderr();

    // The right bytes put back under a new inode are hashed and served from that file.
    fs::remove(blob);
    prueba::escribir(blob, bueno);
    auto q = a.almacen->pieza("t", "/i.txt");
    ASSERT_TRUE(q && q->abierto);
    EXPECT_EQ(leer_abierto(*q), bueno);
  }
}

TEST(ServirArbol, AStorePutInPlaceOfAnotherIsReadFromTheNextRequest) {
  Arbol a;
  a.archivo("/i.txt", "uno");
  a.publicar();
  ASSERT_TRUE(a.almacen->pieza("t", "/i.txt"));
  const fs::path raiz = a.dir.ruta();
  const fs::path vieja = raiz.string() + ".vieja";
  auto poner_copia = [&](fs::copy_options como) {
    fs::rename(raiz, vieja);
    fs::copy(vieja, raiz, fs::copy_options::recursive | como);
  };
  auto inodo = [](const fs::path& ruta) {
    struct ::stat st {};
    ::stat(ruta.c_str(), &st);
    return st.st_ino;
  };

  // A copy of new files, without the blob: the blob is missing, though the old store keeps it.
  poner_copia(fs::copy_options::none);
  fs::remove(a.blob("uno"));
  EXPECT_EQ(a.almacen->existe("t", "/i.txt"), Tipo::Archivo);
  EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
  prueba::escribir(a.blob("uno"), "uno");
  auto p = a.almacen->pieza("t", "/i.txt");
  ASSERT_TRUE(p && p->abierto);
  EXPECT_EQ(p->abierto->metadatos.st_ino, inodo(a.blob("uno"))) << "served from the store in place";

  // A copy of links to the same files (the same pointer file), the old store then deleted.
  fs::remove_all(vieja);
  poner_copia(fs::copy_options::create_hard_links);
  fs::remove_all(vieja);
  p = a.almacen->pieza("t", "/i.txt");
  ASSERT_TRUE(p && p->abierto);
  EXPECT_EQ(leer_abierto(*p), "uno");

  // Moved away, nothing in its place: nothing is published.
  fs::rename(raiz, vieja);
  EXPECT_EQ(a.almacen->existe("t", "/i.txt"), Tipo::Nada);
  EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
  fs::rename(vieja, raiz);
  EXPECT_TRUE(a.almacen->pieza("t", "/i.txt"));
}

// Each serving thread looks at blobs through a folder descriptor and blob handles of its own:
// once one thread sees the store put in place of another, the others look in the new one too.
TEST(ServirArbol, EveryThreadReadsAStorePutInPlaceOfAnother) {
  Arbol a;
  a.archivo("/i.txt", "uno");
  a.publicar();
  const fs::path raiz = a.dir.ruta();
  const fs::path vieja = raiz.string() + ".vieja";
  std::latch servida(1), cambiada(1);
  bool antes = false, despues = true;
  std::thread otro([&] {
    antes = a.almacen->pieza("t", "/i.txt").has_value();
    servida.count_down();
    cambiada.wait();
    despues = a.almacen->pieza("t", "/i.txt").has_value();
  });
  servida.wait();
  // A copy without the blob, the old store kept beside it with the blob.
  fs::rename(raiz, vieja);
  fs::copy(vieja, raiz, fs::copy_options::recursive);
  fs::remove(a.blob("uno"));
  EXPECT_FALSE(a.almacen->pieza("t", "/i.txt"));
  cambiada.count_down();
  otro.join();
  EXPECT_TRUE(antes);
  EXPECT_FALSE(despues) << "the other thread still looked in the old store";
  fs::remove_all(vieja);
}

TEST(ServirArbol, HeldBlobsAreBounded) {
  Arbol a;
  std::vector<Hash> hashes;
  for (std::size_t i = 0; i < keldo_arbol::almacen::kBlobsAbiertos + 20; ++i) {
    const std::string bytes = "blob " + std::to_string(i);
    hashes.push_back(Hash::de(base::vista(bytes)));
    const fs::path ruta = a.almacen->ruta_blob(hashes.back());
    fs::create_directories(ruta.parent_path());
    prueba::escribir(ruta, bytes);  // written directly: no sync per blob
  }
  // Descriptors of this store's blobs open in the process, the serving threads' own handles too.
  const std::string blobs = (a.dir.ruta() / "blobs").string() + "/";
  auto abiertos_en_proceso = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec).string().starts_with(blobs)) ++n;
    }
    return n;
  };
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    for (const Hash& h : hashes) EXPECT_TRUE(a.almacen->blob_sano(h));
    EXPECT_EQ(a.almacen->blobs_abiertos(), keldo_arbol::almacen::kBlobsAbiertos);
    EXPECT_EQ(abiertos_en_proceso(), keldo_arbol::almacen::kBlobsAbiertos) << "a file let go is closed";
  }
}

TEST(ServirArbol, RedirectTableIsOnePerPublication) {
  Arbol a;
  const std::string tabla = "/viejo /nuevo 301\n/q?a=1 /con-q 302\n/dir/ /d 308\n/mal\xff /u 301\n";
  a.archivo("/_redirects", tabla);
  const Hash primera = a.publicar();
  using D = keldo_core::redirecciones::Destino;
  EXPECT_EQ(a.almacen->redireccion("t", "/viejo", ""), (D{"/nuevo", 301}));
  EXPECT_EQ(a.almacen->redireccion("t", "/q", "a=1"), (D{"/con-q", 302}));
  EXPECT_FALSE(a.almacen->redireccion("t", "/q", ""));
  EXPECT_EQ(a.almacen->redireccion("t", "/dir", ""), (D{"/d", 308}));
  EXPECT_EQ(a.almacen->redireccion("t", "/mal\uFFFD", ""), (D{"/u", 301}));
  EXPECT_FALSE(a.almacen->redireccion("t", "/otro", ""));

  // A new "/_redirects" is used at once; the old table stays with the old publication.
  a.archivo("/_redirects", "/viejo /novisimo 302\n");
  a.publicar();
  EXPECT_EQ(a.almacen->redireccion("t", "/viejo", ""), (D{"/novisimo", 302}));
  ASSERT_TRUE(a.almacen->rollback("t"));
  EXPECT_EQ(a.almacen->vigente("t")->hash, primera);
  fs::remove(a.blob(tabla));  // parsed once: the file is not read again
  EXPECT_EQ(a.almacen->redireccion("t", "/viejo", ""), (D{"/nuevo", 301}));
}

TEST(ServirArbol, ARequestKeepsThePublicationItFirstSawAndTheNextSeesASwap) {
  Arbol a;
  a.archivo("/viejo.txt", "viejo");
  a.publicar();
  const keldo_core::modelo::Raiz raiz{keldo_core::modelo::Raiz::Tipo::Tree, "t"};
  keldo_red::disco::MundoDisco pedido(a.almacen);
  EXPECT_EQ(pedido.existe(raiz, "/viejo.txt"), Tipo::Archivo);

  a.m.entradas.erase("/viejo.txt");
  a.archivo("/nuevo.txt", "nuevo");
  a.publicar();
  EXPECT_EQ(pedido.existe(raiz, "/nuevo.txt"), Tipo::Nada) << "one request, one publication";
  ASSERT_TRUE(pedido.pieza_arbol("t", "/viejo.txt"));

  keldo_red::disco::MundoDisco siguiente(a.almacen);
  EXPECT_EQ(siguiente.existe(raiz, "/viejo.txt"), Tipo::Nada);
  EXPECT_EQ(siguiente.existe(raiz, "/nuevo.txt"), Tipo::Archivo);
  EXPECT_FALSE(siguiente.pieza_arbol("t", "/viejo.txt"));
  auto pieza = siguiente.pieza_arbol("t", "/nuevo.txt");
  ASSERT_TRUE(pieza);
  EXPECT_EQ(pieza->ruta, a.blob("nuevo").string());

  // Blobs are checked at every piece, the fixed publication notwithstanding.
  keldo_red::disco::MundoDisco danado(a.almacen);
  EXPECT_EQ(danado.existe(raiz, "/nuevo.txt"), Tipo::Archivo);
  danar(a.blob("nuevo"), "otro");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(danado.pieza_arbol("t", "/nuevo.txt"));
  testing::internal::GetCapturedStderr();
}

// Through the request entry point, with the store in the serving state.
class ServirPorPedido : public ::testing::Test {
 protected:
  void SetUp() override {
    comun->arboles = arbol.almacen;
    prueba::escribir(sitio / "index.html", html);
    prueba::escribir(sitio / "logo.png", "\x89PNG....");
    prueba::escribir(sitio / "_redirects", "/viejo /index.html 301\n");
    auto p =
        keldo_arbol::paquete::Paquete::desde_dir(sitio.ruta(), "t", {}, keldo_arbol::paquete::tipos_del_servidor());
    ASSERT_TRUE(p);
    paquete = std::move(*p);
    auto r = keldo_arbol::paquete::publicar_local(*arbol.almacen, paquete, prueba::semilla(1), "");
    ASSERT_TRUE(r);
  }

  keldo_red::prueba::Servidor servidor() const {
    return keldo_red::prueba::Servidor(
        R"((sites: [(names: ["*"], tls: Off, routes: [(actions: [Encode(with: [Zstd, Gzip]), Tree(tree: "t")])])],
            store: Some("/almacen")))",
        comun);
  }
  const Variante& variante(Codificacion c) const {
    for (const Variante& v : paquete.entradas.at("/index.html").variantes)
      if (v.codificacion == c) return v;
    throw std::logic_error("sin variante");
  }

  Arbol arbol;
  prueba::Carpeta sitio;
  std::string html = [] {
    std::string t;
    while (t.size() < 4000) t += "<p>la casa de la sierra tiene un patio</p>\n";
    return t;
  }();
  keldo_arbol::paquete::Paquete paquete;
  std::shared_ptr<keldo_red::estado::Comun> comun = keldo_red::estado::Comun::nuevo(2);
};

TEST_F(ServirPorPedido, FilesVariantsAndRedirectsOfTheCurrentPublication) {
  const auto s = servidor();
  const auto plano = s.get("/");
  EXPECT_EQ(plano.estado, 200);
  EXPECT_EQ(plano.cuerpo, html);
  EXPECT_EQ(plano.valor("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(plano.valor("ETag"), "\"" + Hash::de(base::vista(html)).hex().substr(0, 32) + "\"");
  EXPECT_EQ(plano.valor("Cache-Control"), "no-cache");

  const auto z = s.get("/index.html", {{"Accept-Encoding", "gzip, zstd"}});
  EXPECT_EQ(z.estado, 200);
  EXPECT_EQ(z.valor("Content-Encoding"), "zstd");
  EXPECT_EQ(z.cuerpo, prueba::leer(arbol.almacen->ruta_blob(variante(Codificacion::Zstd).hash)));

  EXPECT_EQ(s.get("/logo.png").cuerpo, "\x89PNG....");
  const auto r = s.get("/viejo");
  EXPECT_EQ(r.estado, 301);
  EXPECT_EQ(r.valor("Location"), "/index.html");
  EXPECT_EQ(s.get("/nada.html").estado, 404);

  // A new publication is seen by the next request, with no restart.
  prueba::escribir(sitio / "nuevo.txt", "recién publicado");
  auto p = keldo_arbol::paquete::Paquete::desde_dir(sitio.ruta(), "t", {}, keldo_arbol::paquete::tipos_del_servidor());
  ASSERT_TRUE(p && keldo_arbol::paquete::publicar_local(*arbol.almacen, *p, prueba::semilla(1), ""));
  EXPECT_EQ(s.get("/nuevo.txt").cuerpo, "recién publicado");
}

TEST_F(ServirPorPedido, TamperedBlobsAreNeverServed) {
  const auto s = servidor();
  const fs::path zstd = arbol.almacen->ruta_blob(variante(Codificacion::Zstd).hash);
  danar(zstd, "no es zstd");
  testing::internal::CaptureStderr();
  const auto g = s.get("/index.html", {{"Accept-Encoding", "zstd, gzip"}});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no se sirve"), std::string::npos);
  EXPECT_EQ(g.estado, 200);
  EXPECT_EQ(g.valor("Content-Encoding"), "gzip") << "the damaged variant is left out, the file still served";
  EXPECT_EQ(g.cuerpo, prueba::leer(arbol.almacen->ruta_blob(variante(Codificacion::Gzip).hash)));

  danar(arbol.almacen->ruta_blob(Hash::de(base::vista(html))), "<p>otra cosa</p>");
  testing::internal::CaptureStderr();
  const auto malo = s.get("/index.html", {{"Accept-Encoding", "gzip"}});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(malo.estado, 404);
  EXPECT_EQ(malo.cuerpo.find("otra cosa"), std::string::npos);
}

// A blob's bytes kept in memory go only while its file is the version checked: damaged in place or
// replaced by other bytes of its size, it is checked again and refused as before.
TEST_F(ServirPorPedido, ABlobKeptInMemoryIsNeverServedOnceItsFileChanges) {
  prueba::escribir(sitio / "quince.txt", "contenido bueno");
  auto p = keldo_arbol::paquete::Paquete::desde_dir(sitio.ruta(), "t", {}, keldo_arbol::paquete::tipos_del_servidor());
  ASSERT_TRUE(p && keldo_arbol::paquete::publicar_local(*arbol.almacen, *p, prueba::semilla(1), ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));  // past the margin for fresh files
  const auto s = servidor();
  auto en_memoria = [](const fs::path& blob) {
    struct ::stat st {};
    return ::stat(blob.c_str(), &st) == 0 &&
           keldo_red::archivos::en_memoria::buscar(keldo_red::archivos::en_memoria::Version::de(st)) != nullptr;
  };
  struct Caso {
    const char* ruta;
    std::string contenido;
    std::function<void(const fs::path&)> cambio;
  };
  const Caso casos[] = {
      {"/logo.png", "\x89PNG....", [](const fs::path& b) { danar(b, "\x89PNG!!!!"); }},
      {"/quince.txt", "contenido bueno", reemplazar_igual},
  };
  for (const Caso& c : casos) {
    const fs::path blob = arbol.blob(c.contenido);
    ASSERT_EQ(s.get(c.ruta).cuerpo, c.contenido) << c.ruta;
    ASSERT_TRUE(en_memoria(blob)) << c.ruta;
    ASSERT_EQ(s.get(c.ruta).cuerpo, c.contenido) << c.ruta << ", from memory";
    c.cambio(blob);
    testing::internal::CaptureStderr();
    const auto despues = s.get(c.ruta);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no se sirve"), std::string::npos) << c.ruta;
    EXPECT_EQ(despues.estado, 404) << c.ruta;
  }
}

}  // namespace
