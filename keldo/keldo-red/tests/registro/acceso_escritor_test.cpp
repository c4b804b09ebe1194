#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "registro/acceso_archivos.hpp"
#include "acceso_ayuda.hpp"
#include "registro/acceso_cola.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo_red::acceso {
namespace {
namespace fs = std::filesystem;
using prueba::Carpeta;

std::size_t lineas_en(const std::string& texto) { return std::count(texto.begin(), texto.end(), '\n'); }

// Every line of the log: the active file, rotated files and their gzip twins.
std::string todo_el_registro(const fs::path& dir) {
  std::string todo;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n.ends_with(".gz")) todo += prueba::salida_de("gzip -dc " + e.path().string());
    else if (!n.ends_with(".part")) todo += prueba::leer(e.path());
  }
  return todo;
}

// Lines with distinct uris, so a lost or split record shows.
class Remitente {
 public:
  explicit Remitente(std::string prefijo, std::size_t relleno = 0) : prefijo_(std::move(prefijo)), relleno_(relleno, 'r') {}
  void enviar(const Escritor& e, int n) {
    for (int i = 0; i < n; ++i) {
      Linea l = prueba::completa();
      const std::string uri = "/" + prefijo_ + "/" + std::to_string(i) + "/" + relleno_;
      l.uri = uri;
      e.escribir(l);
    }
  }

 private:
  std::string prefijo_;
  std::string relleno_;
};

TEST(Cola, RefusesWhenFullOrClosed) {
  Cola<int> cola(8192);
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(cola.poner(int{i}));
  EXPECT_FALSE(cola.poner(8192));
  int v = -1;
  EXPECT_EQ(cola.tomar(v, std::nullopt), Cola<int>::Toma::Dato);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(cola.poner(1));
  cola.cerrar();
  EXPECT_FALSE(cola.poner(2));
  EXPECT_EQ(cola.tomar(v, std::nullopt), Cola<int>::Toma::Dato) << "queued values outlive the close";
  EXPECT_EQ(cola.tomar(v, Cola<int>::Reloj::now()), Cola<int>::Toma::Dato);
}

// The bytes put along with values come out with them, in order, across batches; a refused
// put leaves none behind to shift every later value's bytes.
TEST(Cola, BytesTravelWithTheirValuesAndARefusalLeavesNone) {
  Cola<int> cola(2);
  int v = 0;
  ASSERT_TRUE(cola.poner(1, "uno"));
  ASSERT_TRUE(cola.poner(2, ""));
  ASSERT_EQ(cola.tomar(v, std::nullopt), Cola<int>::Toma::Dato);
  EXPECT_EQ(cola.bytes(3), "uno");
  ASSERT_TRUE(cola.poner(3, "tres"));
  EXPECT_FALSE(cola.poner(4, "PERDIDO"));
  ASSERT_EQ(cola.tomar(v, std::nullopt), Cola<int>::Toma::Dato);
  EXPECT_EQ(cola.bytes(0), "");
  ASSERT_TRUE(cola.poner(5, "cinco")) << "a value taken frees its place";
  ASSERT_EQ(cola.tomar(v, std::nullopt), Cola<int>::Toma::Dato);
  EXPECT_EQ(cola.bytes(4), "tres");
  ASSERT_EQ(cola.tomar(v, std::nullopt), Cola<int>::Toma::Dato);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(cola.bytes(5), "cinco");
}

// 1,000 records written through a writer (default privacy), the writer gone.
void mil_lineas(const fs::path& archivo) {
  {
    auto e = Escritor::abrir({"web", archivo});
    ASSERT_TRUE(e) << mensaje(e.error());
    Remitente("mil").enviar(*e, 1000);
    EXPECT_EQ(e->perdidas(), 0u);
  }
  ASSERT_TRUE(prueba::esperar([&] { return lineas_en(prueba::leer(archivo)) == 1000; }));
}

TEST(Escritor, JsonLinesHaveTheirKeysForJq) {
  if (!prueba::hay_programa("jq")) GTEST_SKIP() << "jq is not installed";
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  ASSERT_NO_FATAL_FAILURE(mil_lineas(archivo));
  int rc = 0;
  const std::string veredicto = prueba::salida_de(
      "jq -s -e 'length == 1000 and all(.[]; (keys == [\"bytes_read\",\"duration\",\"keldo\",\"level\","
      "\"logger\",\"msg\",\"request\",\"resp_headers\",\"size\",\"status\",\"ts\",\"user_id\"]) and "
      "(.request | keys) == [\"client_ip\",\"headers\",\"host\",\"method\",\"proto\",\"remote_ip\","
      "\"remote_port\",\"tls\",\"uri\"] and (.keldo | keys) == [\"destino\",\"ja4\",\"ruta\",\"terminal\"] and "
      ".request.remote_ip == \"203.0.113.0\" and .request.remote_port == \"\")' " +
          archivo.string(),
      &rc);
  EXPECT_EQ(rc, 0) << veredicto;
}

TEST(Escritor, JsonLinesReadByGoaccessWithoutInvalidLines) {
  if (!prueba::hay_programa("goaccess")) GTEST_SKIP() << "goaccess is not installed (scripts/install-deps adds it)";
  if (!prueba::hay_programa("jq")) GTEST_SKIP() << "jq is not installed";
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  ASSERT_NO_FATAL_FAILURE(mil_lineas(archivo));
  const fs::path informe = dir.ruta / "informe.json";
  int rc = 0;
  prueba::salida_de("goaccess " + archivo.string() + " --log-format=CADDY --no-global-config -o " +
                        informe.string() + " </dev/null 2>/dev/null",
                    &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(prueba::salida_de("jq -c '[.general.valid_requests, .general.failed_requests]' " + informe.string()),
            "[1000,0]\n");
}

TEST(Escritor, AChangeOfFormatStartsAFreshFile) {
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.log";
  Registros registros;
  Ajustes json{"web", archivo, Privacidad::Full, 50, 0, 0, Formato::Json};
  Ajustes binario = json;
  binario.formato = Formato::Binary;
  {
    auto a = registros.abrir(json);
    ASSERT_TRUE(a);
    Remitente("j").enviar(*a, 10);
    ASSERT_TRUE(prueba::esperar([&] { return lineas_en(prueba::leer(archivo)) == 10; }));
    auto b = registros.abrir(binario);
    ASSERT_TRUE(b);
    Remitente("b").enviar(*b, 10);
  }
  ASSERT_TRUE(prueba::esperar([&] {
    auto lector = tramos::Lector::de_archivo(archivo);
    if (!lector) return false;
    std::size_t filas = 0;
    while (auto t = lector->siguiente()) filas += *t ? (*t)->filas.size() : 1000;
    return filas == 10;
  })) << prueba::salida_de("ls -la " + dir.ruta.string() + "; od -c " + archivo.string() + " | head -5");
  // The rotated JSON file is compressed by a thread of its own; count once it has finished.
  ASSERT_TRUE(prueba::esperar([&] {
    for (const auto& e : fs::directory_iterator(dir.ruta))
      if (e.path().filename().string().ends_with(".part")) return false;
    return true;
  }));
  std::size_t json_rotado = 0;
  for (const auto& e : fs::directory_iterator(dir.ruta)) {
    const std::string n = e.path().filename();
    if (n == "access.log") continue;
    ++json_rotado;
    EXPECT_TRUE(es_rotado(n, "access", "log")) << n;
  }
  EXPECT_EQ(json_rotado, 1u);
}

TEST(Escritor, RotatesIntoGzipWithoutLosingLines) {
  if (!prueba::hay_programa("gzip")) GTEST_SKIP() << "gzip is not installed";
  Carpeta dir;
  const fs::path archivo = dir.ruta / "logs" / "access.json";
  Registros registros;
  // roll_mb 0 rotates at 1 MiB; about 3.5 MiB of lines, half of them after a reload that changes
  // the settings of the same file while the old writer still has records to hand over.
  Ajustes antes{"web", archivo, Privacidad::Truncated, 0, 0, 0, Formato::Json};
  Ajustes despues = antes;
  despues.ip = Privacidad::Full;
  constexpr int kPorLote = 500;
  int enviados = 0;
  {
    auto viejo = registros.abrir(antes);
    ASSERT_TRUE(viejo) << mensaje(viejo.error());
    for (int lote = 0; lote < 3; ++lote, enviados += kPorLote) {
      Remitente("a" + std::to_string(lote), 1200).enviar(*viejo, kPorLote);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto nuevo = registros.abrir(despues);
    ASSERT_TRUE(nuevo);
    EXPECT_NE(&nuevo->ajustes(), &viejo->ajustes()) << "changed settings make a new writer";
    for (int lote = 0; lote < 3; ++lote, enviados += 2 * kPorLote) {
      std::thread t([&, lote] { Remitente("v" + std::to_string(lote), 1200).enviar(*viejo, kPorLote); });
      Remitente("n" + std::to_string(lote), 1200).enviar(*nuevo, kPorLote);
      t.join();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(viejo->perdidas() + nuevo->perdidas(), 0u);
  }
  auto terminado = [&] {
    for (const auto& e : fs::directory_iterator(archivo.parent_path())) {
      const std::string n = e.path().filename();
      if (n != "access.json" && !n.ends_with(".gz")) return false;
    }
    return lineas_en(todo_el_registro(archivo.parent_path())) >= static_cast<std::size_t>(enviados);
  };
  // Compression runs on threads of its own, which a machine busy with other tests can starve.
  if (!prueba::esperar(terminado, 60)) {
    std::string carpeta;
    for (const auto& e : fs::directory_iterator(archivo.parent_path()))
      carpeta += e.path().filename().string() + " " + std::to_string(e.file_size()) + "\n";
    FAIL() << "lines on disk: " << lineas_en(todo_el_registro(archivo.parent_path())) << " of " << enviados << "\n"
           << carpeta;
  }
  std::size_t rotados = 0;
  for (const auto& e : fs::directory_iterator(archivo.parent_path())) {
    if (e.path().filename() == "access.json") continue;
    ++rotados;
    int rc = 0;
    prueba::salida_de("gzip -t " + e.path().string(), &rc);
    EXPECT_EQ(rc, 0) << e.path();
  }
  EXPECT_GE(rotados, 3u);
  const std::string todo = todo_el_registro(archivo.parent_path());
  EXPECT_EQ(lineas_en(todo), static_cast<std::size_t>(enviados));
  std::set<std::string> distintas;
  std::size_t desde = 0;
  for (std::size_t fin; (fin = todo.find('\n', desde)) != std::string::npos; desde = fin + 1) {
    const std::string linea = todo.substr(desde, fin - desde);
    EXPECT_TRUE(linea.starts_with("{\"bytes_read\":0,") && linea.ends_with("\"user_id\":\"\"}")) << linea;
    distintas.insert(linea);
  }
  EXPECT_EQ(distintas.size(), static_cast<std::size_t>(enviados));
}

TEST(Escritor, BurstFromEightThreadsLosesNothing) {
  Carpeta dir;
  const fs::path archivo = dir.ruta / "access.json";
  constexpr int kHilos = 8, kPorHilo = 1000;  // fits the queue even if the thread never ran
  std::uint64_t perdidas = 0;
  {
    auto e = Escritor::abrir({"rafaga", archivo, Privacidad::Full});
    ASSERT_TRUE(e);
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
      hilos.emplace_back([&, h] { Remitente("h" + std::to_string(h), 64).enviar(*e, kPorHilo); });
    for (auto& t : hilos) t.join();
    perdidas = e->perdidas();
  }
  EXPECT_EQ(perdidas, 0u);
  ASSERT_TRUE(prueba::esperar([&] { return lineas_en(prueba::leer(archivo)) == kHilos * kPorHilo; }));
  const std::string todo = prueba::leer(archivo);
  std::set<std::string> uris;
  std::size_t desde = 0;
  for (std::size_t fin; (fin = todo.find('\n', desde)) != std::string::npos; desde = fin + 1) {
    const std::string linea = todo.substr(desde, fin - desde);
    ASSERT_TRUE(linea.starts_with("{\"bytes_read\"") && linea.ends_with("}")) << linea;
    const std::size_t u = linea.find("\"uri\":\"");
    uris.insert(linea.substr(u, linea.find('"', u + 7) - u));
  }
  EXPECT_EQ(uris.size(), static_cast<std::size_t>(kHilos * kPorHilo));
}

// A named pipe as the log file, with a reader that has not read yet (non-blocking), so that
// opening it for writing does not wait and the writer thread blocks once the pipe is full.
base::Descriptor tubo_sin_leer(const fs::path& fifo) {
  if (::mkfifo(fifo.c_str(), 0600) != 0) return base::Descriptor();
  return base::Descriptor(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
}

TEST(Escritor, StalledWriterCountsWhatItDrops) {
  Carpeta dir;
  const fs::path fifo = dir.ruta / "access.json";
  // Nobody reads until every record has been handed over: the writer thread blocks on the
  // full pipe and the queue fills up.
  base::Descriptor lectura = tubo_sin_leer(fifo);
  ASSERT_TRUE(lectura.valido());
  constexpr int kEnviados = 20000;
  std::uint64_t perdidas = 0;
  {
    auto e = Escritor::abrir({"atascado", fifo, Privacidad::Full, 1000});
    ASSERT_TRUE(e);
    Remitente("s").enviar(*e, kEnviados);
    perdidas = e->perdidas();
    auto copia = *e;
    EXPECT_EQ(copia.perdidas(), perdidas) << "copies share the counter";
  }
  EXPECT_GT(perdidas, 0u);
  ::fcntl(lectura.get(), F_SETFL, 0);
  std::string leido;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(lectura.get(), buf, sizeof buf)) > 0;) leido.append(buf, n);
  EXPECT_EQ(lineas_en(leido) + perdidas, static_cast<std::size_t>(kEnviados));
}

// A log moved or deleted from outside (logrotate without copytruncate) is opened again at its
// path: at once on a reload, within a second without one; the size limit then holds again.
TEST(Registros, ALogMovedOrDeletedFromOutsideIsOpenedAgain) {
  if (!prueba::hay_programa("gzip")) GTEST_SKIP() << "gzip is not installed";
  for (const bool recargar : {true, false}) {
    for (const bool borrar : {false, true}) {
      Carpeta dir;
      Registros registros;
      const fs::path archivo = dir.ruta / "access.json";
      const fs::path movido = dir.ruta / "moved.txt";
      const Ajustes ajustes{"web", archivo, Privacidad::Full, 1, 0, 0, Formato::Json};
      auto a = registros.abrir(ajustes);
      ASSERT_TRUE(a);
      Remitente("antes").enviar(*a, 10);
      ASSERT_TRUE(prueba::esperar([&] { return lineas_en(prueba::leer(archivo)) == 10; }));
      if (borrar)
        fs::remove(archivo);
      else
        fs::rename(archivo, movido);
      auto b = recargar ? registros.abrir(ajustes, &*a) : a;
      ASSERT_TRUE(b);
      if (!recargar) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      Remitente("despues").enviar(*b, 10);
      ASSERT_TRUE(prueba::esperar([&] { return lineas_en(prueba::leer(archivo)) == 10; }))
          << recargar << borrar;
      EXPECT_EQ(prueba::leer(archivo).find("/antes/"), std::string::npos);
      if (!borrar) {
        EXPECT_EQ(lineas_en(prueba::leer(movido)), 10u);
      }

      // 1 MiB per file: about 3 MiB of lines rotate in the reopened file, none is lost but what the
      // bounded queue refused (and counted) while a busy machine kept the writer from keeping up.
      const std::uint64_t antes = b->perdidas();
      Remitente("grande", 1000).enviar(*b, 3000);
      const std::size_t esperadas = 3010 + (borrar ? 0 : 10) - static_cast<std::size_t>(b->perdidas() - antes);
      ASSERT_TRUE(prueba::esperar([&] { return lineas_en(todo_el_registro(dir.ruta)) == esperadas; }))
          << prueba::salida_de("ls -la " + dir.ruta.string());
      // A rotated file may still be compressing: its ".part" can go between the listing and the look.
      for (const auto& e : fs::directory_iterator(dir.ruta)) {
        std::error_code ido;
        const auto tamano = fs::file_size(e.path(), ido);
        if (!ido) {
          EXPECT_LE(tamano, (std::uintmax_t{1} << 20) + 4096) << e.path();
        }
      }
    }
  }
}

TEST(Registros, KeepsAnUnchangedWriterAndOpensAfterTheLastIsGone) {
  Carpeta dir;
  Registros registros;
  const Ajustes ajustes{"web", dir.ruta / "access.json"};
  auto a = registros.abrir(ajustes);
  ASSERT_TRUE(a);
  Ajustes mismo_archivo = ajustes;
  mismo_archivo.archivo = dir.ruta / "." / "access.json";
  auto b = registros.abrir(mismo_archivo, &*a);
  ASSERT_TRUE(b);
  EXPECT_NE(&a->ajustes(), &b->ajustes()) << "settings differ in their spelling of the path";
  auto c = registros.abrir(mismo_archivo, &*b);
  ASSERT_TRUE(c);
  EXPECT_EQ(&b->ajustes(), &c->ajustes()) << "unchanged settings keep the writer";
  auto d = registros.abrir({"otro", dir.ruta / "other.json"});
  ASSERT_TRUE(d);
  EXPECT_NE(&d->ajustes(), &c->ajustes());
  EXPECT_FALSE(registros.abrir({"x", dir.ruta / "other.json" / "below-a-file"}));
}

std::size_t filas_en(const fs::path& archivo) {
  auto lector = tramos::Lector::de_archivo(archivo);
  std::size_t filas = 0;
  if (lector)
    while (auto t = lector->siguiente())
      if (*t) filas += (*t)->filas.size();
  return filas;
}

TEST(Registros, AReloadThatFailsAfterOpeningItsLogsChangesNothing) {
  Carpeta dir;
  Registros registros;
  const Ajustes vigentes{"web", dir.ruta / "access.json", Privacidad::Truncated};
  Ajustes fallidos = vigentes;
  fallidos.formato = Formato::Binary;
  fallidos.ip = Privacidad::Full;
  auto viejo = registros.abrir(vigentes);
  ASSERT_TRUE(viejo);
  // A state opened its logs with new settings and then failed: its writer goes unused.
  ASSERT_TRUE(registros.abrir(fallidos, &*viejo));
  Remitente("viejo").enviar(*viejo, 50);
  // The next reload keeps the old settings and gets the old writer back...
  auto mismo = registros.abrir(vigentes, &*viejo);
  ASSERT_TRUE(mismo);
  EXPECT_EQ(&mismo->ajustes(), &viejo->ajustes());
  // ...and one with other settings finds the thread that still writes the file.
  Ajustes otros = vigentes;
  otros.ip = Privacidad::Full;
  auto nuevo = registros.abrir(otros, &*viejo);
  ASSERT_TRUE(nuevo);
  Remitente("nuevo").enviar(*nuevo, 50);
  ASSERT_TRUE(prueba::esperar([&] { return lineas_en(prueba::leer(vigentes.archivo)) == 100; }));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.ruta), fs::directory_iterator()), 1)
      << "the failed change of format never rotated the file";
  const std::string todo = prueba::leer(vigentes.archivo);
  EXPECT_EQ(filas_en(vigentes.archivo), 0u);
  std::size_t enteras = 0, completas = 0;
  for (std::size_t desde = 0, fin; (fin = todo.find('\n', desde)) != std::string::npos; desde = fin + 1) {
    const std::string linea = todo.substr(desde, fin - desde);
    if (linea.find("\"remote_port\":\"\"") != std::string::npos) ++enteras;
    if (linea.find("\"remote_port\":\"51234\"") != std::string::npos) ++completas;
  }
  EXPECT_EQ(enteras, 50u) << "the old writer's records keep the old privacy";
  EXPECT_EQ(completas, 50u);
}

TEST(Registros, ALogAddedBackWhileItsThreadWritesOutItsQueueKeepsThatThread) {
  Carpeta dir;
  const fs::path fifo = dir.ruta / "access.json";
  base::Descriptor lectura = tubo_sin_leer(fifo);
  ASSERT_TRUE(lectura.valido());
  Registros registros;
  const Ajustes ajustes{"web", fifo, Privacidad::Full, 1000};
  {
    auto e = registros.abrir(ajustes);
    ASSERT_TRUE(e);
    // Far more than the pipe holds: the thread blocks with records still to write.
    Remitente("a", 2000).enviar(*e, 500);
  }
  auto otra_vez = registros.abrir(ajustes);
  ASSERT_TRUE(otra_vez);
  Remitente("b").enviar(*otra_vez, 10);
  std::string leido;
  ASSERT_TRUE(prueba::esperar([&] {
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(lectura.get(), buf, sizeof buf)) > 0;) leido.append(buf, n);
    return lineas_en(leido) == 510;
  }));
  EXPECT_EQ(otra_vez->perdidas(), 0u);
  // A second thread would have written the new records while the first was still blocked.
  EXPECT_LT(leido.rfind("\"uri\":\"/a/"), leido.find("\"uri\":\"/b/")) << "one thread, in queue order";
}

TEST(Registros, AChangeOfFormatCountsEveryRecordItCannotWrite) {
  Carpeta dir;
  Registros registros;
  const Ajustes json{"web", dir.ruta / "access.log", Privacidad::Full, 50, 0, 0, Formato::Json};
  Ajustes binario = json;
  binario.formato = Formato::Binary;
  constexpr int kViejos = 6000, kNuevos = 2000;
  auto viejo = registros.abrir(json);
  ASSERT_TRUE(viejo);
  std::atomic<bool> empezo{false};
  // An old connection keeps writing through the old writer while the new one takes over.
  std::thread antigua([&] {
    for (int i = 0; i < kViejos / 100; ++i) {
      Remitente("v" + std::to_string(i)).enviar(*viejo, 100);
      empezo = true;
    }
  });
  while (!empezo) std::this_thread::yield();
  auto nuevo = registros.abrir(binario, &*viejo);
  ASSERT_TRUE(nuevo);
  Remitente("n").enviar(*nuevo, kNuevos);
  antigua.join();
  // Once the file is binary, the old writer builds rows: none of these can be lost.
  ASSERT_TRUE(prueba::esperar([&] { return filas_en(dir.ruta / "access.log") > 0; }));
  constexpr int kTarde = 1000;
  Remitente("tarde").enviar(*viejo, kTarde);
  auto cuentan = [&] {
    std::size_t lineas = 0;
    for (const auto& e : fs::directory_iterator(dir.ruta)) {
      const std::string n = e.path().filename();
      if (n.ends_with(".gz")) lineas += lineas_en(prueba::salida_de("gzip -dc " + e.path().string()));
      else if (n != "access.log" && !n.ends_with(".part")) return false;  // still being compressed
    }
    lineas += filas_en(dir.ruta / "access.log");
    return lineas + viejo->perdidas() + nuevo->perdidas() == kViejos + kNuevos + kTarde;
  };
  EXPECT_TRUE(prueba::esperar(cuentan)) << "json lost " << viejo->perdidas() << ", binary lost " << nuevo->perdidas();
  EXPECT_LE(viejo->perdidas() + nuevo->perdidas(), static_cast<std::uint64_t>(kViejos));
}

}  // namespace
}  // namespace keldo_red::acceso
