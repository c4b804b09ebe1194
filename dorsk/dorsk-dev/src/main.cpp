// dorsk-dev: the developer's driver of the version repository's libraries.
#include <signal.h>

#include <iostream>
#include <string_view>

#include "dorsk_dev/ordenes.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Paths arrive by the ten thousand on standard input; C stdio is not used.
  std::ios::sync_with_stdio(false);
  if (argc > 1 && std::string_view(argv[1]) == "paquetes")
    return dorsk_dev::paquetes(std::vector<std::string>(argv + 2, argv + argc));
  return dorsk_dev::correr(std::vector<std::string>(argv, argv + argc));
}
