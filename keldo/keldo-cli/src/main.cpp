// keldo: the web server's entry point. Parses once, runs one command, owns the exit status.
#include <unistd.h>

#include <string>
#include <vector>

#include "keldo_cli/cli.hpp"
#include "keldo_cli/correr.hpp"

namespace {

void escribir(int fd, const std::string& texto) {
  // One write, so the block never interleaves with another process's output.
  std::size_t hecho = 0;
  while (hecho < texto.size()) {
    ssize_t n = ::write(fd, texto.data() + hecho, texto.size() - hecho);
    if (n <= 0) return;
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto cli = keldo::analizar(args);
  if (!cli) {
    const auto& e = cli.error();
    escribir(e.a_salida_estandar() ? STDOUT_FILENO : STDERR_FILENO, e.texto);
    return e.estado_salida();
  }
  auto r = keldo::correr(std::move(cli->command));
  if (!r) {
    escribir(STDERR_FILENO, "keldo: " + r.error() + "\n");
    return 1;
  }
  return 0;
}
