// Writes the same N requests as a binary access log and as JSON access-log lines, the way the
// server writes both, for log-stats-vs-goaccess.sh.
//   registros_generar N OUT.bin OUT.json
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"

namespace acceso = keldo_red::acceso;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registros_generar N OUT.bin OUT.json\n");
    return 2;
  }
  const unsigned long n = std::strtoul(argv[1], nullptr, 10);
  std::ofstream binario(argv[2], std::ios::binary), json(argv[3], std::ios::binary);
  // The fixed seed makes the same N give the same requests again.
  std::mt19937_64 azar(42);
  std::vector<std::string> rutas, hosts;
  // Only multiples of 7 get the query, which is 715 of the 5000 paths.
  for (int i = 0; i < 5000; ++i) rutas.push_back("/blog/entrada-" + std::to_string(i) + (i % 7 ? "" : "?page=2"));
  for (int i = 0; i < 20; ++i) hosts.push_back("sitio" + std::to_string(i) + ".example");
  const char* agentes[] = {"Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", "Mozilla/5.0 (iPhone) Safari/605.1",
                           "Googlebot/2.1 (+http://www.google.com/bot.html)", "curl/7.88.1",
                           "Mozilla/5.0 (compatible; bingbot/2.0)"};
  // Repeating 200 is the weighting: four of eight equally likely picks, so about half the
  // requests.
  const std::uint16_t estados[] = {200, 200, 200, 200, 304, 404, 301, 500};
  keldo_red::tramos::Armador armador(acceso::Privacidad::Full);
  std::string lineas;
  auto volcar = [&] {
    auto cerrado = armador.cerrar();
    if (cerrado) binario.write(reinterpret_cast<const char*>(cerrado->data()), static_cast<std::streamsize>(cerrado->size()));
  };
  for (unsigned long i = 0; i < n; ++i) {
    acceso::Linea l;
    l.metodo = "GET";
    l.proto = "HTTP/1.1";
    l.sitio = "s";
    l.host = hosts[azar() % hosts.size()];
    l.uri = rutas[azar() % rutas.size()];
    l.terminal = "static";
    // Times advance by 0.01 s a request, so N = 1000000 spans 10000 s of log.
    l.ts = 1765600000.0 + static_cast<double>(i) / 100.0;
    l.agente = agentes[azar() % 5];
    l.duracion = static_cast<double>(azar() % 20000) / 1e6;
    l.tamano = azar() % 100000;
    l.estado = estados[azar() % 8];
    l.remoto = {acceso::Ip::v4_de({10, 0, static_cast<std::uint8_t>(azar()), static_cast<std::uint8_t>(azar())}), 40000};
    l.cliente = l.remoto.ip;
    // The same `l` goes to both encoders, which is what keeps the two files comparable.
    armador.agregar(l);
    acceso::json_en(lineas, l, acceso::Privacidad::Full);
    lineas += '\n';
    if (armador.filas() == 4096) volcar();
    // Lines gather in memory until they pass 1 MiB, so the file is not written once per request.
    if (lineas.size() > (1 << 20)) {
      json << lineas;
      lineas.clear();
    }
  }
  // Writes the rows left after the last full block of 4096; with none left, no block is closed.
  if (armador.filas() > 0) volcar();
  json << lineas;
  // A stream that failed to open or write stays failed, so one check here covers the earlier
  // steps.
  return binario && json ? 0 : 1;
}
