/*
 * Checks how a rendered site becomes signed-store packages: one for public pages, another for
 * members' pages, and the list of changes against what is already published. The tests fill a
 * Salida by hand, pass it to paquete or paquete_miembros and inspect the entries and blobs that
 * come back. Two tests use large files on disk and watch the process's peak memory, to prove that
 * media are streamed rather than loaded. One of them goes on to publish into a local store.
 */
#include "pelmo_publicar/paquete.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"

namespace {

using keldo_arbol::manifiesto::Hash;
using pelmo_proyectar::Pagina;

Pagina pagina(std::string ruta, std::string bytes) { return Pagina{std::move(ruta), std::move(bytes), std::nullopt}; }

// The public stylesheet and the members' page share the same 2000 bytes, so any difference in
// their variants comes from the packaging and not from the content.
pelmo_proyectar::Salida salida_con_miembros() {
  pelmo_proyectar::Salida s;
  std::string largo(2000, 'x');
  s.paginas = {pagina("/assets/app.css", largo), pagina("/index.html", "<p>hola</p>")};
  s.miembros = {pagina("/privado/index.html", largo)};
  s.inmutables = {"/assets/*"};
  return s;
}

TEST(Paquetes, PublicoYMiembros) {
  auto s = salida_con_miembros();
  auto publico = pelmo_publicar::paquete("sitio", s);
  ASSERT_TRUE(publico);
  EXPECT_EQ(publico->arbol, "sitio");
  EXPECT_EQ(publico->opciones.inmutables, std::vector<std::string>{"/assets/*"});
  EXPECT_TRUE(publico->opciones.cabeceras.empty());
  EXPECT_EQ(publico->entradas.size(), 2u);
  EXPECT_EQ(publico->entradas.at("/assets/app.css").variantes.size(), 2u);  // large and compressible
  EXPECT_TRUE(publico->entradas.at("/index.html").variantes.empty());       // under 256 bytes
  EXPECT_FALSE(publico->entradas.contains("/privado/index.html"));

  // The outer result tells whether packaging failed, the inner one whether there is a members'
  // package at all; both are checked before use.
  auto miembros = pelmo_publicar::paquete_miembros("sitio", s);
  ASSERT_TRUE(miembros);
  ASSERT_TRUE(*miembros);
  EXPECT_EQ((*miembros)->arbol, "sitio-members");
  EXPECT_TRUE((*miembros)->opciones.inmutables.empty());
  ASSERT_EQ((*miembros)->entradas.size(), 1u);
  // The page is large and compressible, yet members' pages are stored only as they are, which also
  // leaves a single blob.
  EXPECT_TRUE((*miembros)->entradas.at("/privado/index.html").variantes.empty());
  EXPECT_EQ((*miembros)->blobs.size(), 1u);

  s.miembros.clear();
  // A site without members succeeds with no package; it is not an error.
  auto ninguno = pelmo_publicar::paquete_miembros("sitio", s);
  ASSERT_TRUE(ninguno);
  EXPECT_FALSE(*ninguno);
  EXPECT_EQ(pelmo_publicar::arbol_miembros(""), "-members");

  auto vacio = pelmo_publicar::paquete("sitio", pelmo_proyectar::Salida{});
  ASSERT_TRUE(vacio);
  EXPECT_TRUE(vacio->entradas.empty());
}

TEST(Paquetes, UnArchivoQueFaltaFallaConSuError) {
  pelmo_proyectar::Salida s;
  // The page points to a file and carries no bytes, so the failure appears only when packaging
  // opens it.
  s.paginas = {Pagina{"/v.mp4", "", pelmo_proyectar::Archivo{"/no/existe/v.mp4", 3}}};
  auto p = pelmo_publicar::paquete("t", s);
  ASSERT_FALSE(p);
  EXPECT_NE(base::mensaje(p.error()).find("/no/existe/v.mp4"), std::string::npos);
}

// On Linux this is the highest resident size so far, in KiB. It never falls, so the difference
// between two readings is how far the work between them raised the peak.
long pico_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A media file of 400 MiB (sparse on disk) is hashed as it streams and kept as a reference.
TEST(Paquetes, UnMedioGrandeNoSeCargaEnMemoria) {
  base::prueba::CarpetaTemporal dir;
  auto ruta = dir.ruta() / "video.mp4";
  constexpr off_t kTamano = off_t{400} << 20;
  {
    // The inner scope closes the file before packaging reads it. Extending an empty file leaves a
    // hole that reads as zeros.
    base::Descriptor fd(::open(ruta.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), kTamano), 0);
  }
  pelmo_proyectar::Salida s;
  s.paginas = {Pagina{"/media/video.mp4", "", pelmo_proyectar::Archivo{ruta, static_cast<std::uint64_t>(kTamano)}}};
  long antes = pico_kib();
  auto p = pelmo_publicar::paquete("t", s);
  long despues = pico_kib();
  ASSERT_TRUE(p);
  // The limit is 64 MiB against a file of 400, so loading it whole could not pass.
  EXPECT_LT(despues - antes, 64 * 1024) << "peak grew by " << (despues - antes) << " KiB";

  const auto& entrada = p->entradas.at("/media/video.mp4");
  EXPECT_EQ(entrada.tamano, static_cast<std::uint64_t>(kTamano));
  // The expected hash comes from feeding 400 blocks of one MiB of zeros, the same bytes as the
  // file, after the peak has been read.
  base::blake3::Hasher ceros;
  base::Bytes mib(1 << 20, 0);
  for (int i = 0; i < 400; ++i) ceros.actualizar(mib);
  EXPECT_EQ(entrada.hash.bytes, ceros.finalizar());
  EXPECT_TRUE(std::holds_alternative<std::filesystem::path>(p->blobs.at(entrada.hash).origen()));
}

// Publishing a large media file into a local store copies it in pieces: the blob arrives whole
// and the process's peak does not grow by its size.
TEST(Paquetes, UnMedioGrandeLlegaAlAlmacenSinCargarse) {
  base::prueba::CarpetaTemporal dir;
  auto ruta = dir.ruta() / "video.mp4";
  constexpr off_t kTamano = off_t{96} << 20;
  {
    base::Descriptor fd(::open(ruta.c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), kTamano), 0);
    // Real data in the last three bytes, without changing the size, so the file is not one long
    // hole.
    ASSERT_EQ(::pwrite(fd.get(), "fin", 3, kTamano - 3), 3);
  }
  pelmo_proyectar::Salida s;
  s.paginas = {Pagina{"/media/video.mp4", "", pelmo_proyectar::Archivo{ruta, static_cast<std::uint64_t>(kTamano)}},
               pagina("/index.html", "<p>hola</p>")};
  auto p = pelmo_publicar::paquete("t", s);
  ASSERT_TRUE(p);
  keldo_arbol::manifiesto::Semilla semilla;
  semilla.fill(3);
  auto almacen = *keldo_arbol::almacen::Almacen::abrir(dir.ruta() / "S");
  // The store must accept this key for tree t before publishing, so the public half of the signing
  // seed is registered first.
  almacen->autorizar({{"t", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});

  // Read after the package is built, so only the publishing is measured.
  long antes = pico_kib();
  auto r = keldo_arbol::paquete::publicar_local(*almacen, *p, semilla, "");
  long despues = pico_kib();
  ASSERT_TRUE(r) << keldo_arbol::almacen::mensaje(r.error());
  EXPECT_LT(despues - antes, 32 * 1024) << "peak grew by " << (despues - antes) << " KiB";
  const Hash& h = p->entradas.at("/media/video.mp4").hash;
  EXPECT_EQ(std::filesystem::file_size(almacen->ruta_blob(h)), static_cast<std::uintmax_t>(kTamano));
  EXPECT_TRUE(almacen->vigente("t"));
}

TEST(Cambios, AgregadasQuitadasYCambiadas) {
  auto s = salida_con_miembros();
  auto p = *pelmo_publicar::paquete("t", s);
  // With nothing published yet, every path counts as added.
  EXPECT_EQ(pelmo_publicar::cambios(nullptr, p), (pelmo_publicar::Cambios{{"/assets/app.css", "/index.html"}, {}, {}}));

  keldo_arbol::manifiesto::Manifiesto actual;
  actual.entradas["/index.html"] = p.entradas.at("/index.html");
  // Only a different hash makes an entry changed.
  actual.entradas["/index.html"].hash = Hash::de(base::vista(std::string("otra")));
  actual.entradas["/assets/app.css"] = p.entradas.at("/assets/app.css");
  actual.entradas["/assets/app.css"].tipo = "text/otro";  // same bytes: not a change
  // Paths that differ only in case are separate entries; both are gone from the new package and
  // are listed with the capital first.
  actual.entradas["/Viejo"] = p.entradas.at("/index.html");
  actual.entradas["/viejo"] = p.entradas.at("/index.html");
  EXPECT_EQ(pelmo_publicar::cambios(&actual, p), (pelmo_publicar::Cambios{{}, {"/Viejo", "/viejo"}, {"/index.html"}}));
}

}  // namespace
