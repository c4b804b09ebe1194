/*
 * Keeps the process's one warning sink, which starts as a writer to stderr, behind its own mutex.
 */
#include <cstdio>
#include <mutex>
#include <string>

#include "avisos.hpp"

namespace lokia_localize {
namespace {

void a_stderr(const Aviso& a) {
  std::string linea = "WARN lokia-localize: " + a.mensaje + " " + a.campo + "=[";
  for (std::size_t k = 0; k < a.errores.size(); ++k) linea += (k ? "; " : "") + a.errores[k];
  linea += "]\n";
  std::fputs(linea.c_str(), stderr);
}

// Never destroyed, like the state whose warnings it carries.
std::mutex& cerrojo_sumidero() {
  static std::mutex* m = new std::mutex;
  return *m;
}
Diagnostico& sumidero() {
  static Diagnostico* s = new Diagnostico(a_stderr);
  return *s;
}

}  // namespace

Diagnostico set_diagnostico(Diagnostico nuevo) {
  std::lock_guard l(cerrojo_sumidero());
  Diagnostico anterior = std::move(sumidero());
  sumidero() = std::move(nuevo);
  return anterior;
}

// The sink is copied under the mutex and called after its release, so it may itself raise a
// warning or call `set_diagnostico` without locking the mutex twice.
void avisar(const Aviso& aviso) {
  Diagnostico s;
  {
    std::lock_guard l(cerrojo_sumidero());
    s = sumidero();
  }
  if (s) s(aviso);
}

}  // namespace lokia_localize
