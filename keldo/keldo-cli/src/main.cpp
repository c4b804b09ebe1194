// keldo: the web server's entry point. Parses once, runs one command, owns the exit status.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/descriptor.hpp"
#include "keldo_cli/cli.hpp"
#include "keldo_cli/correr.hpp"

int main(int argc, char** argv) {
  // A reader that goes away (`keldo log export | head`) ends the output, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  auto cli = keldo::analizar(args);
  if (!cli) {
    const auto& e = cli.error();
    base::escribir_todo(e.a_salida_estandar() ? STDOUT_FILENO : STDERR_FILENO, e.texto);
    return e.estado_salida();
  }
  auto r = keldo::correr(std::move(cli->command));
  std::cout.flush();  // results printed before a failure stay ahead of its line
  if (!r) {
    base::escribir_todo(STDERR_FILENO, "keldo: " + r.error() + "\n");
    return 1;
  }
  return 0;
}
