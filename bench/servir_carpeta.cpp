// Serves one folder on 127.0.0.1:PORT with the serving library until SIGTERM or SIGINT, for the
// comparison scripts (serve-vs-nginx.sh) until the server's own command can run them.
//   servir_carpeta FOLDER PORT [THREADS]
#include <signal.h>

#include <cstdio>
#include <string>

#include "keldo_core/notacion.hpp"
#include "keldo_red/servidor.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: servir_carpeta FOLDER PORT [THREADS]\n");
    return 2;
  }
  const std::string carpeta = argv[1], puerto = argv[2];
  const unsigned hilos = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 0;
  auto config = keldo_core::notacion::leer_config(
      R"((listen: [(address: "127.0.0.1:)" + puerto + R"(")], limits: (max_conns_per_ip: 0, max_inflight: 0),
          sites: [(names: ["*"], tls: Off, routes: [(actions: [Files(root: ")" + carpeta + R"(")])])]))");
  if (!config) {
    std::fprintf(stderr, "servir_carpeta: bad configuration\n");
    return 1;
  }
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);  // before the runtime's threads start
  auto s = keldo_red::Servidor::arrancar(*config, keldo_red::estado::Comun::nuevo(2), std::nullopt,
                                         keldo_red::Ajustes{hilos});
  if (!s) {
    for (const auto& e : s.error()) std::fprintf(stderr, "servir_carpeta: %s\n", e.c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*s)->direcciones().at(0).texto().c_str());
  std::fflush(stdout);
  int senal = 0;
  sigwait(&senales, &senal);
  (*s)->apagar();
  return 0;
}
