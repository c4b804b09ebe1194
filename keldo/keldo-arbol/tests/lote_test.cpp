// Blobs stored together: nothing under a blob's name before the lot is settled, nothing left
// of a lot given up, and a cold publish killed at any moment leaving a store that reads whole.
#include "keldo_arbol/lote.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "base/paralelo.hpp"

#include "comun.hpp"

namespace {

using keldo_arbol::almacen::Almacen;
using keldo_arbol::almacen::Lote;
using keldo_arbol::manifiesto::Hash;

// Files in the store whose names are temporary (".NAME.tmp-RANDOM").
std::vector<fs::path> temporales(const fs::path& raiz) {
  std::vector<fs::path> vistos;
  for (const auto& e : fs::recursive_directory_iterator(raiz / "blobs"))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) vistos.push_back(e.path());
  return vistos;
}

TEST(Lote, BlobsTakeTheirNamesOnlyWhenSettled) {
  prueba::Tienda t;
  prueba::Carpeta origen;
  prueba::escribir(origen.ruta() / "f", "del archivo");
  const std::string texto = "de la memoria";
  const Hash de_bytes = Hash::de(base::vista(texto));
  const Hash de_archivo = Hash::de(base::vista(std::string("del archivo")));

  Lote lote(*t.almacen);
  ASSERT_TRUE(lote.poner(base::vista(texto), de_bytes));
  ASSERT_TRUE(lote.poner_archivo(origen.ruta() / "f", de_archivo));
  EXPECT_EQ(t.almacen->faltan(std::vector{de_bytes, de_archivo}).size(), 2u);
  ASSERT_TRUE(lote.asentar());
  EXPECT_TRUE(t.almacen->faltan(std::vector{de_bytes, de_archivo}).empty());
  EXPECT_EQ(prueba::leer(t.almacen->ruta_blob(de_archivo)), "del archivo");
  EXPECT_TRUE(temporales(t.dir.ruta()).empty());
}

// Blobs put from several threads at once are all settled under their names.
TEST(Lote, BlobsPutFromManyThreadsAreAllSettled) {
  prueba::Tienda t;
  std::vector<std::string> textos;
  std::vector<Hash> hashes;
  for (int i = 0; i < 200; ++i) {
    textos.push_back("blob " + std::to_string(i));
    hashes.push_back(Hash::de(base::vista(textos.back())));
  }
  Lote lote(*t.almacen);
  std::vector<char> puestos(textos.size(), 0);
  base::en_paralelo(textos.size(), 8, [&](std::size_t i) { puestos[i] = lote.poner(base::vista(textos[i]), hashes[i]).ok(); });
  EXPECT_EQ(std::count(puestos.begin(), puestos.end(), 1), 200);
  ASSERT_TRUE(lote.asentar());
  EXPECT_TRUE(t.almacen->faltan(hashes).empty());
  EXPECT_TRUE(temporales(t.dir.ruta()).empty());
}

TEST(Lote, WhatIsGivenUpLeavesNothingBehind) {
  prueba::Tienda t;
  prueba::Carpeta origen;
  prueba::escribir(origen.ruta() / "f", "cambiado");
  const Hash otro = Hash::de(base::vista(std::string("lo que se esperaba")));
  {
    Lote lote(*t.almacen);
    // A file whose bytes no longer hash to the expected name is refused at once.
    EXPECT_FALSE(lote.poner_archivo(origen.ruta() / "f", otro));
    ASSERT_TRUE(lote.poner(base::vista(std::string("x")), Hash::de(base::vista(std::string("x")))));
  }  // dropped unsettled
  EXPECT_TRUE(temporales(t.dir.ruta()).empty());
  EXPECT_EQ(t.almacen->faltan(std::vector{otro}).size(), 1u);
}

// Every blob file under its own name holds the bytes of that name, and the pointer, if any,
// names a publication whose every file reads back whole.
void comprobar_entero(const Almacen& a, const std::string& arbol) {
  for (const auto& e : fs::recursive_directory_iterator(a.raiz() / "blobs")) {
    if (!e.is_regular_file() || e.path().filename().string().starts_with('.')) continue;
    auto h = Hash::desde_hex(e.path().filename().string());
    ASSERT_TRUE(h) << e.path();
    EXPECT_EQ(Hash::de(base::vista(prueba::leer(e.path()))), *h) << "torn blob " << e.path();
  }
  if (auto v = a.vigente(arbol)) {
    auto leido = a.leer_rutas(v->hash, [](std::string_view) { return true; });
    EXPECT_TRUE(leido) << (leido ? "" : leido.error().texto);
  }
}

// Killed with SIGKILL at a random moment of a cold publish of a hundred-odd files, the publish
// leaves the old state or the new one; the next publish completes over whatever it left.
TEST(Lote, AColdPublishKilledAtAnyMomentLeavesTheStoreWhole) {
  prueba::Carpeta sitio;
  for (int i = 0; i < 120; ++i)
    prueba::escribir(sitio.ruta() / ("p" + std::to_string(i) + ".txt"),
                     std::string(static_cast<std::size_t>(1500 + i), static_cast<char>('a' + i % 26)) + std::to_string(i));
  auto empaquetar = [&] { return *keldo_arbol::paquete::Paquete::desde_dir(sitio.ruta(), "t", {.comprimir = false}, prueba::tipos()); };
  std::mt19937 azar(20261218);
  std::uniform_int_distribution<int> espera_us(0, 30'000);
  for (int ronda = 0; ronda < 10; ++ronda) {
    prueba::Tienda t;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto almacen = *Almacen::abrir(t.dir.ruta());
      almacen->autorizar({{"t", {prueba::clave_hex(1)}}});
      auto r = keldo_arbol::paquete::publicar_local(*almacen, empaquetar(), prueba::semilla(1), "");
      ::_exit(r ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(espera_us(azar)));
    ::kill(pid, SIGKILL);
    int estado = 0;
    ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
    SCOPED_TRACE("round " + std::to_string(ronda) + (WIFSIGNALED(estado) ? ", killed" : ", finished"));
    comprobar_entero(*t.almacen, "t");

    auto despues = keldo_arbol::paquete::publicar_local(*t.almacen, empaquetar(), prueba::semilla(1), "");
    ASSERT_TRUE(despues);
    comprobar_entero(*t.almacen, "t");
    auto v = t.almacen->vigente("t");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->manifiesto->entradas.size(), 120u);
  }
}

}  // namespace
