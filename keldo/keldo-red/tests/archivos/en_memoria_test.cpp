// Small files' bytes kept in memory: only a version a look still names is ever sent from there.
#include "archivos/en_memoria.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "archivos/archivo_cuerpo.hpp"
#include "carpeta_temporal.hpp"
#include "servir_prueba.hpp"

namespace keldo_red::archivos::en_memoria {
namespace {

namespace fs = std::filesystem;

struct ::stat mirar(const fs::path& p) {
  struct ::stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Past the margin of the racy rule for what was just written (with fine timestamps).
void dejar_asentar() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

bool guardado(const fs::path& p) { return buscar(Version::de(mirar(p))) != nullptr; }

void ofrecer_archivo(const fs::path& p, const std::string& bytes) {
  base::Descriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  ofrecer(Version::de(mirar(p)), ahora(), fd.get(), base::vista(bytes));
}

TEST(EnMemoria, AVersionTooCloseToItsReadIsNotKept) {
  const struct ::timespec antes{1'000'000, 500'000'000};
  auto version = [](time_t m_s, long m_ns, time_t c_s, long c_ns) {
    Version v;
    v.modificado_s = m_s, v.modificado_ns = m_ns, v.cambiado_s = c_s, v.cambiado_ns = c_ns;
    return v;
  };
  struct Caso {
    const char* nombre;
    Version v;
    bool reciente;
  };
  const Caso casos[] = {
      {"changed a second before", version(999'000, 1, 999'999, 500'000'000), false},
      {"changed 60 ms before", version(999'000, 1, 1'000'000, 440'000'000), false},
      {"changed 40 ms before", version(999'000, 1, 1'000'000, 460'000'000), true},
      {"changed at the very moment", version(999'000, 1, 1'000'000, 500'000'000), true},
      {"changed in the future", version(999'000, 1, 1'000'001, 1), true},
      {"modified in the future, changed long ago", version(2'000'000, 1, 999'000, 1), true},
      {"whole seconds, 2 s before", version(999'000, 0, 999'998, 0), true},
      {"whole seconds, 4 s before", version(999'000, 0, 999'996, 0), false},
  };
  for (const Caso& c : casos) EXPECT_EQ(reciente(c.v, antes), c.reciente) << c.nombre;
  const struct ::timespec tarde{1'000'000, 10'000'000};  // the margin reaches into the second before
  EXPECT_TRUE(reciente(version(999'000, 1, 999'999, 980'000'000), tarde));
  EXPECT_FALSE(reciente(version(999'000, 1, 999'999, 950'000'000), tarde));
}

// The bytes are kept only when the open file is still the version looked at once read.
TEST(EnMemoria, BytesAreKeptOnlyForTheVersionLookedAt) {
  CarpetaTemporal tmp;
  const fs::path p = tmp.escribir("a.txt", "uno");
  dejar_asentar();
  const struct ::stat visto = mirar(p);
  base::Descriptor fd(::open(p.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valido());
  const auto uno = base::vista(std::string_view("uno"));

  ofrecer(Version::de(visto), ahora(), fd.get(), base::vista(std::string_view("un")));
  EXPECT_FALSE(guardado(p)) << "fewer bytes than the look's size";
  ASSERT_EQ(::pwrite(fd.get(), "dos", 3, 0), 3);  // written in place, same size, between the look and the read
  ofrecer(Version::de(visto), ahora(), fd.get(), uno);
  EXPECT_FALSE(buscar(Version::de(visto))) << "the file moved on since the look";

  dejar_asentar();
  const struct ::stat nuevo = mirar(p);
  const struct ::timespec antes = ahora();
  ofrecer(Version::de(nuevo), antes, fd.get(), base::vista(std::string_view("dos")));
  auto kept = buscar(Version::de(nuevo));
  ASSERT_TRUE(kept);
  EXPECT_EQ(base::como_texto(*kept), "dos");
  struct ::stat largo = nuevo;
  largo.st_size = kLimitePorArchivo;
  EXPECT_TRUE(cabe(nuevo));
  EXPECT_FALSE(cabe(largo));
  largo.st_size = 0;
  EXPECT_FALSE(cabe(largo));
}

// A body offering its file reads it itself (a sender reading straight from the file would keep
// the bytes from memory), and its whole first read is kept.
TEST(EnMemoria, ABodyThatOffersItsFileReadsItAndKeepsIt) {
  CarpetaTemporal tmp;
  const fs::path p = tmp.escribir("b.txt", "cuerpo entero");
  dejar_asentar();
  const Version v = Version::de(mirar(p));
  auto c = cuerpo::archivo_en(std::make_shared<const base::Descriptor>(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), 0,
                              v.tamano, nullptr, true, cuerpo::Oferta{v, ahora()});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->tramo_archivo());
  EXPECT_EQ(prueba::Drenaje().todo(*c), "cuerpo entero");
  auto kept = buscar(v);
  ASSERT_TRUE(kept);
  EXPECT_EQ(base::como_texto(*kept), "cuerpo entero");
}

// Each request is served by the in-process entry point; whatever happened to the file between two
// requests, the second answer is what the disk now holds.
TEST(EnMemoria, AChangedFileIsNeverServedFromMemory) {
  CarpetaTemporal tmp;
  const fs::path raiz = tmp.ruta() / "www", f = raiz / "f.txt";
  fs::create_directories(raiz);
  tmp.escribir("otro.txt", "secreto fuera");
  const prueba::Servidor s(R"((sites: [(names: ["*"], tls: Off, routes: [(actions: [Files(root: ")" +
                           raiz.string() + R"(")])])]))");
  auto cuerpo = [&] {
    const prueba::Obtenida o = s.get("/f.txt");
    return o.estado == 200 ? o.cuerpo : std::to_string(o.estado);
  };
  struct Caso {
    const char* nombre;
    std::function<void()> cambio;
    std::string despues;
  };
  const Caso casos[] = {
      {"replaced by a rename", [&] { tmp.escribir("www/nuevo", "reemplazo"); fs::rename(raiz / "nuevo", f); },
       "reemplazo"},
      {"truncated", [&] { fs::resize_file(f, 4); }, "orig"},
      {"written in place, same size", [&] { tmp.escribir("www/f.txt", "ORIGINAL"); }, "ORIGINAL"},
      {"written in place, same size and times put back",
       [&] {
         const struct ::stat antes = mirar(f);
         tmp.escribir("www/f.txt", "ORIGINAL");
         const struct ::timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
         ::utimensat(AT_FDCWD, f.c_str(), tiempos, 0);
       },
       "ORIGINAL"},
      {"removed", [&] { fs::remove(f); }, "404"},
      {"swapped for a link out of the root", [&] { fs::remove(f); fs::create_symlink(tmp.ruta() / "otro.txt", f); },
       "404"},
      {"swapped for a link inside the root",
       [&] { tmp.escribir("www/g.txt", "el otro"); fs::remove(f); fs::create_symlink("g.txt", f); }, "el otro"},
  };
  for (const Caso& c : casos) {
    fs::remove_all(raiz);
    fs::create_directories(raiz);
    tmp.escribir("www/f.txt", "original");
    dejar_asentar();
    ASSERT_EQ(cuerpo(), "original") << c.nombre;
    ASSERT_TRUE(guardado(f)) << c.nombre;
    ASSERT_EQ(cuerpo(), "original") << c.nombre << ", from memory";
    c.cambio();
    EXPECT_EQ(cuerpo(), c.despues) << c.nombre;
    EXPECT_EQ(cuerpo(), c.despues) << c.nombre << ", asked again";
  }
}

// A version read right after its write is served but not kept; once settled, it is. What memory
// sends is what the file would: ranges, HEAD and conditional answers alike.
TEST(EnMemoria, FreshFilesWaitAndAnswersStayTheSame) {
  CarpetaTemporal tmp;
  const fs::path raiz = tmp.ruta() / "www";
  const prueba::Servidor s(R"((sites: [(names: ["*"], tls: Off, routes: [(actions: [Files(root: ")" +
                           raiz.string() + R"(")])])]))");
  std::string texto;
  for (int i = 0; texto.size() < 3000; ++i) texto += "linea " + std::to_string(i) + "\n";
  tmp.escribir("www/r.txt", texto);
  EXPECT_EQ(s.get("/r.txt").cuerpo, texto);
  EXPECT_FALSE(guardado(raiz / "r.txt")) << "written just now";

  const std::vector<std::vector<std::pair<std::string, std::string>>> pedidos = {
      {}, {{"Range", "bytes=10-19"}}, {{"Range", "bytes=-7"}}, {{"Range", "bytes=5000-"}}, {{"If-None-Match", "*"}}};
  std::vector<prueba::Obtenida> del_disco;
  for (const auto& p : pedidos) del_disco.push_back(s.get("/r.txt", p));
  dejar_asentar();
  ASSERT_EQ(s.get("/r.txt").cuerpo, texto);
  ASSERT_TRUE(guardado(raiz / "r.txt"));
  for (size_t i = 0; i < pedidos.size(); ++i) {
    const prueba::Obtenida o = s.get("/r.txt", pedidos[i]);
    EXPECT_EQ(o.estado, del_disco[i].estado) << i;
    EXPECT_EQ(o.cabeceras, del_disco[i].cabeceras) << i;
    EXPECT_EQ(o.cuerpo, del_disco[i].cuerpo) << i;
    const prueba::Obtenida head = s.pedir("HEAD", "/r.txt", pedidos[i]);
    EXPECT_EQ(head.cabeceras, o.cabeceras) << i;
    EXPECT_EQ(head.cuerpo, "") << i;
  }
  EXPECT_EQ(del_disco[1].cuerpo, texto.substr(10, 10));
}

// The total stays bounded; a version used since the hand last passed outlives those that were not.
TEST(EnMemoria, MemoryIsBoundedAndUsedVersionsStay) {
  CarpetaTemporal tmp;
  const std::string bytes(kLimitePorArchivo - 1, 'x');
  const size_t cuantos = kMaximoTotal / bytes.size() + 20;
  std::vector<fs::path> rutas;
  for (size_t i = 0; i < cuantos; ++i) rutas.push_back(tmp.escribir("f" + std::to_string(i), bytes));
  dejar_asentar();
  ofrecer_archivo(rutas[0], bytes);  // used all along
  ofrecer_archivo(rutas[1], bytes);  // never used
  for (size_t i = 2; i < cuantos; ++i) {
    ASSERT_TRUE(guardado(rutas[0])) << i;
    ofrecer_archivo(rutas[i], bytes);
    EXPECT_LE(uso().bytes, kMaximoTotal);
    EXPECT_LE(uso().versiones, kVersionesMaximas);
  }
  EXPECT_TRUE(guardado(rutas[0]));
  EXPECT_FALSE(guardado(rutas[1]));
  EXPECT_TRUE(guardado(rutas.back()));
  EXPECT_GT(uso().bytes, kMaximoTotal - 2 * kLimitePorArchivo);
}

// A version this thread found is let go like any other once others are used and it is not (here by
// another thread, as the other loop would): it is not found any more, and the bytes a body still
// holds stay whole.
TEST(EnMemoria, AVersionLetGoIsFoundNoMore) {
  CarpetaTemporal tmp;
  const std::string bytes(kLimitePorArchivo - 1, 'y');
  const size_t cuantos = 3 * (kMaximoTotal / bytes.size()) + 2;
  std::vector<fs::path> rutas;
  for (size_t i = 0; i < cuantos; ++i) rutas.push_back(tmp.escribir("g" + std::to_string(i), bytes));
  dejar_asentar();
  ofrecer_archivo(rutas[0], bytes);
  const auto retenido = buscar(Version::de(mirar(rutas[0])));
  ASSERT_TRUE(retenido);
  std::thread([&] {
    for (size_t i = 1; i < cuantos; ++i) {
      ofrecer_archivo(rutas[i], bytes);
      EXPECT_TRUE(guardado(rutas[i])) << i;
    }
  }).join();
  EXPECT_FALSE(guardado(rutas[0]));
  EXPECT_EQ(base::como_texto(*retenido), bytes);
}

// Threads find, keep and let go at once (as the event loops do); whatever a thread finds is the
// bytes of the version it asked for.
TEST(EnMemoria, ThreadsFindAndKeepAtOnce) {
  CarpetaTemporal tmp;
  const size_t cuantos = kMaximoTotal / (kLimitePorArchivo - 1) + 40;
  std::vector<fs::path> rutas;
  std::vector<std::string> contenidos;
  for (size_t i = 0; i < cuantos; ++i) {
    contenidos.push_back(std::string(kLimitePorArchivo - 1, static_cast<char>('a' + i % 26)));
    rutas.push_back(tmp.escribir("f" + std::to_string(i), contenidos.back()));
  }
  dejar_asentar();
  std::vector<Version> versiones;
  for (const fs::path& p : rutas) versiones.push_back(Version::de(mirar(p)));
  std::atomic<int> malos{0};
  std::vector<std::thread> hilos;
  for (size_t h = 0; h < 4; ++h) {
    hilos.emplace_back([&, h] {
      for (size_t i = 0; i < cuantos; ++i) {
        const size_t k = (i * 7 + h * 13) % cuantos;
        if (auto b = buscar(versiones[k])) {
          if (base::como_texto(*b) != contenidos[k]) ++malos;
          continue;
        }
        base::Descriptor fd(::open(rutas[k].c_str(), O_RDONLY | O_CLOEXEC));
        ofrecer(versiones[k], ahora(), fd.get(), base::vista(contenidos[k]));
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(malos, 0);
  EXPECT_LE(uso().bytes, kMaximoTotal);
}

}  // namespace
}  // namespace keldo_red::archivos::en_memoria
