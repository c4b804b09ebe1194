/*
 * Sends program output either to the standard descriptors or into strings held by a caller. Two
 * global pointers choose the destination, null meaning the descriptor, and one mutex guards them
 * and the writes. Captura points them at its strings, and EnVivo sets them back to null for a
 * while. Each restores on destruction what it found, so these objects must end in the reverse
 * order of their creation, and captured strings must outlive the capture.
 */
#include "pelmo_cli/consola.hpp"

#include <unistd.h>

#include <mutex>

#include "base/descriptor.hpp"

namespace pelmo::consola {
namespace {

std::mutex cerrojo;
std::string* destino_salida = nullptr;
std::string* destino_error = nullptr;

// The caller must hold `cerrojo`. It is not recursive, so locking it here would deadlock.
void escribir(std::string* destino, int fd, std::string_view texto) {
  if (destino) {
    destino->append(texto);
  } else {
    base::escribir_todo(fd, texto);
  }
}

}  // namespace

void salida(std::string_view texto) {
  std::lock_guard l(cerrojo);
  escribir(destino_salida, STDOUT_FILENO, texto);
}

void error(std::string_view texto) {
  std::lock_guard l(cerrojo);
  escribir(destino_error, STDERR_FILENO, texto);
}

void hecho(std::string_view linea) {
  // The line feed is joined before the call, so the whole line goes out under one lock and another
  // thread's text cannot land between the two.
  std::string texto(linea);
  texto += '\n';
  salida(texto);
}

Captura::Captura(std::string& salida, std::string& error) {
  std::lock_guard l(cerrojo);
  salida_anterior_ = std::exchange(destino_salida, &salida);
  error_anterior_ = std::exchange(destino_error, &error);
}

Captura::~Captura() {
  std::lock_guard l(cerrojo);
  destino_salida = salida_anterior_;
  destino_error = error_anterior_;
}

EnVivo::EnVivo() {
  std::lock_guard l(cerrojo);
  salida_anterior_ = std::exchange(destino_salida, nullptr);
  error_anterior_ = std::exchange(destino_error, nullptr);
  // Text captured so far goes out first, which keeps it ahead of the live output. Clearing the
  // string stops whoever prints the capture at the end from showing it twice.
  for (auto [pendiente, fd] : {std::pair{salida_anterior_, STDOUT_FILENO}, std::pair{error_anterior_, STDERR_FILENO}}) {
    if (!pendiente) continue;
    base::escribir_todo(fd, *pendiente);
    pendiente->clear();
  }
}

EnVivo::~EnVivo() {
  std::lock_guard l(cerrojo);
  destino_salida = salida_anterior_;
  destino_error = error_anterior_;
}

}  // namespace pelmo::consola
