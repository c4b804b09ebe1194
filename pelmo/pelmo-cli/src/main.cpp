// pelmo: the content manager's entry point.
#include <mimalloc.h>
#include <unistd.h>

#include "base/descriptor.hpp"

#include "pelmo_cli/arranque.hpp"

int main(int argc, char** argv) {
  // A build holds the whole site in memory for a moment: 2 MiB pages spare it most page faults.
  mi_option_enable(mi_option_large_os_pages);
  pelmo::Final f = pelmo::principal(std::vector<std::string>(argv, argv + argc));
  base::escribir_todo(STDOUT_FILENO, f.salida);
  base::escribir_todo(STDERR_FILENO, f.error);
  return f.estado;
}
