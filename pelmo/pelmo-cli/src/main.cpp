// pelmo: the content manager's entry point.
#include <unistd.h>

#include "base/descriptor.hpp"

#include "pelmo_cli/arranque.hpp"

int main(int argc, char** argv) {
  pelmo::Final f = pelmo::principal(std::vector<std::string>(argv, argv + argc));
  base::escribir_todo(STDOUT_FILENO, f.salida);
  base::escribir_todo(STDERR_FILENO, f.error);
  return f.estado;
}
