// Outside programs of the installer: started by name through PATH, standard input empty,
// both output streams captured (read together, so a chatty stderr cannot stall the child).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "pelmo_cli/servidor.hpp"

// Handed to posix_spawnp below, so the child runs with the installer's own environment.
extern char** environ;

namespace pelmo::servidor {

namespace {

// For messages only: words are wrapped in quotes but quotes inside them are not escaped, so the
// result must not be run by a shell.
std::string mostrar(const std::vector<std::string>& orden) {
  std::string s;
  for (const std::string& palabra : orden) s += (s.empty() ? "\"" : " \"") + palabra + "\"";
  return s;
}

std::string fallido(const std::vector<std::string>& orden, std::string_view error) {
  return ta("pelmo-srv-command-failed", {{"cmd", mostrar(orden)}, {"error", error}});
}

// Reads both pipes to their ends; false on a read error.
bool vaciar(int salida, int error, std::string& texto_salida, std::string& texto_error) {
  pollfd fds[2] = {{salida, POLLIN, 0}, {error, POLLIN, 0}};
  std::string* destinos[2] = {&texto_salida, &texto_error};
  int abiertos = 2;
  char buf[8192];
  while (abiertos > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer is gone may report POLLHUP without POLLIN, so any event leads to a
      // read, which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors and clears their revents, so the finished pipe stays
        // quiet while the other drains.
        fds[i].fd = -1;
        --abiertos;
        continue;
      }
      destinos[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  return true;
}

}  // namespace

base::Resultado<std::string, std::string> correr(const std::vector<std::string>& orden) {
  int tubo_salida[2], tubo_error[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes on 1 and
  // 2 lack the flag and survive.
  if (::pipe2(tubo_salida, O_CLOEXEC) != 0) return base::fallo(fallido(orden, std::strerror(errno)));
  base::Descriptor lee_salida(tubo_salida[0]), escribe_salida(tubo_salida[1]);
  if (::pipe2(tubo_error, O_CLOEXEC) != 0) return base::fallo(fallido(orden, std::strerror(errno)));
  base::Descriptor lee_error(tubo_error[0]), escribe_error(tubo_error[1]);

  posix_spawn_file_actions_t acciones;
  ::posix_spawn_file_actions_init(&acciones);
  ::posix_spawn_file_actions_addopen(&acciones, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&acciones, escribe_salida.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&acciones, escribe_error.get(), STDERR_FILENO);
  // These pointers borrow the strings of orden, which must hold at least one word, since argv[0]
  // names the program.
  std::vector<char*> argv;
  for (const std::string& palabra : orden) argv.push_back(const_cast<char*>(palabra.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = ::posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&acciones);
  // posix_spawnp returns the error number itself; errno is not the place to look.
  if (r != 0) return base::fallo(fallido(orden, std::strerror(r)));
  // The parent must drop its write ends before reading, or the pipes never reach their end and
  // vaciar waits forever.
  escribe_salida = base::Descriptor();
  escribe_error = base::Descriptor();

  std::string salida, error;
  const bool leido = vaciar(lee_salida.get(), lee_error.get(), salida, error);
  // Saved now because closing and waitpid may overwrite errno.
  const int codigo_lectura = errno;
  lee_salida = base::Descriptor();
  lee_error = base::Descriptor();
  int estado = 0;
  // Reaped even after a failed read, so no zombie is left behind.
  while (::waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return base::fallo(fallido(orden, std::strerror(errno)));
  }
  if (!leido) return base::fallo(fallido(orden, std::strerror(codigo_lectura)));
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
    return base::fallo(fallido(orden, std::string(base::recortar_espacios(base::utf8_reparado(error)))));
  return base::utf8_reparado(salida);
}

// The trailing newline of "0\n" is trimmed before comparing; if id cannot be run, the answer is
// false.
bool es_root() {
  auto salida = correr({"id", "-u"});
  return salida && base::recortar_espacios(*salida) == "0";
}

}  // namespace pelmo::servidor
