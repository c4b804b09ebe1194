// dorsk-dev: the developer's driver of the version repository's libraries.
#include <signal.h>

#include "dorsk_dev/ordenes.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return dorsk_dev::correr(std::vector<std::string>(argv, argv + argc));
}
