// pelmo's start-up: locale, localized command line, parse, run the verb, exit status.
#pragma once

#include <string>
#include <vector>

namespace pelmo {

// What the process prints and returns for `argv`; main writes `salida` and `error` (each in
// one write) and exits with `estado`.
struct Final {
  int estado = 0;
  std::string salida;
  std::string error;
};

Final principal(const std::vector<std::string>& argv);

}  // namespace pelmo
