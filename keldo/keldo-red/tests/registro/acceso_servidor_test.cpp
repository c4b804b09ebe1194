// Access logs behind the real request handler: reloads that keep, change or fail to change a
// log while requests flow, and a log under the load of `wrk`.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "carpeta_temporal.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_red/acceso.hpp"
#include "servidor_prueba.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::correr;

// One site that answers 200 "hola" and logs into `log` with the given log settings.
keldo_core::modelo::Config con_registro(const fs::path& log, const std::string& ajustes,
                                        const std::string& otros_registros = "") {
  auto c = keldo_core::notacion::leer_config(
      R"((listen: [(address: "127.0.0.1:0")], sites: [(names: ["*"], tls: Off, log: Some("a"), routes: [(actions: [Respond(status: 200, body: Some("hola"))])])], logs: [(name: "a", file: ")" +
      log.string() + "\"" + ajustes + ")" + otros_registros + "])");
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : keldo_core::notacion::mensaje(c.error()));
  return *c;
}

std::string base_de(const std::shared_ptr<keldo_red::Servidor>& s) {
  return "http://127.0.0.1:" + std::to_string(s->direcciones().at(0).puerto);
}

// Every line of a log folder, rotated files first, as one shell stream.
std::string todas_las_lineas(const fs::path& dir, const std::string& activo) {
  return "(cd " + dir.string() + " && for f in *.gz; do [ -e \"$f\" ] && gzip -dc \"$f\"; done; cat " + activo + ")";
}

// Rotated files are all compressed and the compression threads are done.
bool comprimidos(const fs::path& dir, const std::string& activo) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n != activo && !n.ends_with(".gz")) return false;
  }
  return true;
}

TEST(AccesoServidor, RotationDuringFiftyReloadsKeepsEveryLineOnceAndWhole) {
  if (correr("command -v jq >/dev/null && command -v gzip >/dev/null && echo si") != "si\n")
    GTEST_SKIP() << "jq and gzip are needed";
  CarpetaTemporal tmp;
  const fs::path log = tmp.ruta() / "a.log";
  // A rotation every few hundred requests: 1 MiB of lines about 2.4 KB long.
  const auto ajustes = [](int variante) {
    return variante % 2 == 0 ? std::string(", ip: Full, roll_mb: 1, roll_keep: 0")
                             : std::string(", ip: Truncated, roll_mb: 2, roll_keep: 0");
  };
  auto s = keldo_red::Servidor::arrancar(con_registro(log, ajustes(0)), keldo_red::estado::Comun::nuevo(2),
                                         std::nullopt, {2});
  ASSERT_TRUE(s.ok());
  const std::string relleno(2000, 'p');
  constexpr int kPorCliente = 2000;
  // Each request on a connection of its own, so each takes the state current when it starts.
  std::atomic<int> terminados{0};
  std::string respuestas[2];
  std::vector<std::thread> clientes;
  for (int c = 0; c < 2; ++c)
    clientes.emplace_back([&, c] {
      respuestas[c] =
          correr("curl -s -o /dev/null -w '%{http_code}\\n' -H 'Connection: close' '" + base_de(*s) + "/r?c" +
                 std::to_string(c) + "=[1-" + std::to_string(kPorCliente) + "]&p=" + relleno + "'");
      ++terminados;
    });
  // Half the reloads keep the log's settings, half change them (privacy and roll size).
  int variante = 0, recargas = 0;
  for (; recargas < 50 || (terminados < 2 && recargas < 2000); ++recargas) {
    if (recargas % 2 == 1) ++variante;
    auto r = (*s)->recargar(con_registro(log, ajustes(variante)));
    ASSERT_TRUE(r.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : clientes) t.join();
  const std::size_t respondidas = std::count(respuestas[0].begin(), respuestas[0].end(), '\n') +
                                  std::count(respuestas[1].begin(), respuestas[1].end(), '\n');
  EXPECT_EQ(correr("echo '" + respuestas[0] + respuestas[1] + "' | grep -c '^200$'"),
            std::to_string(2 * kPorCliente) + "\n");
  const std::string contar = todas_las_lineas(tmp.ruta(), "a.log") + " | wc -l";
  std::string lineas;
  for (int i = 0; i < 3000; ++i) {
    if (comprimidos(tmp.ruta(), "a.log") && (lineas = correr(contar)) == std::to_string(respondidas) + "\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lineas, std::to_string(respondidas) + "\n");
  std::size_t rotados = 0;
  for (const auto& e : fs::directory_iterator(tmp.ruta())) {
    if (e.path().filename() == "a.log") continue;
    ++rotados;
    EXPECT_EQ(correr("gzip -t " + e.path().string() + " && echo ok"), "ok\n") << e.path();
  }
  EXPECT_GE(rotados, 3u) << recargas << " reloads";
  // Whole lines (jq reads every one) and each request once.
  EXPECT_EQ(correr(todas_las_lineas(tmp.ruta(), "a.log") + " | jq -r '.request.uri | select(endswith(\"&p=" + relleno +
                   "\")) | split(\"&\")[0]' | sort -u | wc -l"),
            std::to_string(respondidas) + "\n");
  EXPECT_EQ((*s)->estado()->escritores.at("a").perdidas(), 0u);
  (*s)->apagar();
}

TEST(AccesoServidor, AReloadThatFailsOnAnotherLogLeavesTheRunningLogAlone) {
  if (correr("command -v jq >/dev/null && echo si") != "si\n") GTEST_SKIP() << "jq is not installed";
  CarpetaTemporal tmp;
  const fs::path log = tmp.ruta() / "a.log";
  auto s = keldo_red::Servidor::arrancar(con_registro(log, ""), keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  ASSERT_TRUE(s.ok());
  correr("curl -s -o /dev/null '" + base_de(*s) + "/antes?[1-20]'");
  // The first log would turn binary, but the second cannot be opened: the reload fails.
  tmp.escribir("archivo", "x");
  auto fallida = (*s)->recargar(con_registro(
      log, ", format: Binary", ", (name: \"b\", file: \"" + (tmp.ruta() / "archivo" / "b.log").string() + "\")"));
  ASSERT_FALSE(fallida.ok());
  correr("curl -s -o /dev/null '" + base_de(*s) + "/despues?[1-20]'");
  std::string lineas;
  for (int i = 0; i < 2000 && (lineas = correr("jq -c .request.uri " + log.string() + " | wc -l")) != "40\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(lineas, "40\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.ruta()), fs::directory_iterator()), 2)
      << correr("ls -l " + tmp.ruta().string());
  (*s)->apagar();
}

// The log keeps up with a server at its saturation: nothing is lost and every answer wrk
// counted is logged. wrk stops with up to one request per connection answered and logged but
// not yet counted, so the log may hold that many more.
TEST(AccesoServidor, UnderWrkLoadEveryAnswerIsLoggedAndNoneLost) {
  if (correr("command -v wrk >/dev/null && command -v jq >/dev/null && echo si") != "si\n")
    GTEST_SKIP() << "wrk and jq are needed";
  CarpetaTemporal tmp;
  const fs::path log = tmp.ruta() / "a.log";
  auto s = keldo_red::Servidor::arrancar(con_registro(log, ", ip: Full, roll_mb: 4096"),
                                         keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  ASSERT_TRUE(s.ok());
  constexpr int kConexiones = 32;
  const std::string informe = correr("wrk -t2 -c" + std::to_string(kConexiones) + " -d3s '" + base_de(*s) + "/carga'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(informe, m, std::regex(R"((\d+) requests in)"))) << informe;
  const std::size_t contadas = std::stoul(m[1]);
  EXPECT_GT(contadas, 1000u) << informe;
  EXPECT_EQ(informe.find("Non-2xx"), std::string::npos) << informe;
  keldo_red::acceso::Escritor escritor = (*s)->estado()->escritores.at("a");
  (*s)->apagar();
  // Every answer has been handed over by now; a last record shows when the thread wrote them.
  keldo_red::acceso::Linea fin;
  fin.uri = "/fin";
  escritor.escribir(fin);
  std::string cola;
  for (int i = 0;
       i < 3000 && (cola = correr("tail -c 300 " + log.string())).find("\"uri\":\"/fin\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(cola.find("\"uri\":\"/fin\""), std::string::npos);
  const std::size_t registradas =
      std::stoul(correr("jq -c 'select(.request.uri == \"/carga\")' " + log.string() + " | wc -l"));
  EXPECT_EQ(escritor.perdidas(), 0u);
  EXPECT_GE(registradas, contadas);
  EXPECT_LE(registradas, contadas + kConexiones);
}

}  // namespace
