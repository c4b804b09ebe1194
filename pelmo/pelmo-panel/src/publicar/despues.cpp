// The after-publish command. It runs in a session of its own so that, at the time limit, one
// SIGKILL reaches every process it started: nothing it left in the background outlives the
// "stopped" the page reports. Standard output is read and dropped, standard error keeps only
// its last `kTopeError` bytes: a chatty command costs no memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "pelmo_panel/publicar.hpp"

extern char** environ;

namespace pelmo_panel::publicar {

namespace {

constexpr std::size_t kTopeError = 64 * 1024;
constexpr std::string_view kTiempo = "pelmo-after-timeout";

// "exit status: 3" or "signal: 9 (SIGKILL)".
std::string en_palabras(int estado) {
  if (WIFEXITED(estado)) return "exit status: " + std::to_string(WEXITSTATUS(estado));
  const int s = WTERMSIG(estado);
  const char* nombre = ::sigabbrev_np(s);
  return "signal: " + std::to_string(s) + (nombre ? " (SIG" + std::string(nombre) + ")" : "");
}

// The last five lines, in order, joined by " · "; a final line end makes no empty line.
std::string ultimas_lineas(std::string_view texto) {
  if (texto.ends_with('\n')) texto.remove_suffix(1);
  std::vector<std::string_view> lineas;
  if (!texto.empty()) {
    for (;;) {
      const auto i = texto.find('\n');
      std::string_view l = texto.substr(0, i);
      if (l.ends_with('\r')) l.remove_suffix(1);
      lineas.push_back(l);
      if (i == std::string_view::npos) break;
      texto.remove_prefix(i + 1);
    }
  }
  std::string r;
  for (std::size_t k = lineas.size() > 5 ? lineas.size() - 5 : 0; k < lineas.size(); ++k)
    (r += r.empty() ? "" : " · ") += lineas[k];
  return r;
}

// The environment with the five variables set, earlier values of them left out.
std::vector<std::string> entorno(const Config& c, std::string_view usuario, std::string_view accion,
                                 std::string_view hash) {
  std::vector<std::string> e;
  for (char** v = environ; *v; ++v) {
    const std::string_view par(*v);
    if (!par.starts_with("PELMO_ACTION=") && !par.starts_with("PELMO_TREE=") && !par.starts_with("PELMO_HASH=") &&
        !par.starts_with("PELMO_SOURCE=") && !par.starts_with("PELMO_USER="))
      e.emplace_back(par);
  }
  e.push_back("PELMO_ACTION=" + std::string(accion));
  e.push_back("PELMO_TREE=" + c.arbol);
  e.push_back("PELMO_HASH=" + std::string(hash));
  e.push_back("PELMO_SOURCE=" + c.fuente.string());
  e.push_back("PELMO_USER=" + std::string(usuario));
  return e;
}

// Keeps the tail of what was written: at most `kTopeError` bytes, cut on the oldest side.
void guardar_cola(std::string& cola, const char* datos, std::size_t n) {
  cola.append(datos, n);
  if (cola.size() > 2 * kTopeError) cola.erase(0, cola.size() - kTopeError);
}

}  // namespace

std::optional<std::string> despues(const Panel& panel, std::string_view usuario, std::string_view accion,
                                   std::string_view hash) {
  if (!panel.config.despues) return std::nullopt;
  const auto inicio = std::chrono::steady_clock::now();

  int tubo_salida[2], tubo_error[2];
  if (::pipe2(tubo_salida, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  base::Descriptor lee_salida(tubo_salida[0]), escribe_salida(tubo_salida[1]);
  if (::pipe2(tubo_error, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  base::Descriptor lee_error(tubo_error[0]), escribe_error(tubo_error[1]);

  posix_spawn_file_actions_t acciones;
  ::posix_spawn_file_actions_init(&acciones);
  ::posix_spawn_file_actions_addopen(&acciones, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&acciones, escribe_salida.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&acciones, escribe_error.get(), STDERR_FILENO);
  ::posix_spawn_file_actions_addchdir_np(&acciones, panel.config.fuente.c_str());
  // A session of its own (hence its own process group), every signal at its default and none
  // blocked: the serving threads' mask and dispositions are not the command's.
  posix_spawnattr_t atributos;
  ::posix_spawnattr_init(&atributos);
  sigset_t todas, ninguna;
  ::sigfillset(&todas);
  ::sigemptyset(&ninguna);
  ::posix_spawnattr_setsigdefault(&atributos, &todas);
  ::posix_spawnattr_setsigmask(&atributos, &ninguna);
  ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> variables = entorno(panel.config, usuario, accion, hash);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string sh = "sh", c = "-c", orden = *panel.config.despues;
  char* argv[] = {sh.data(), c.data(), orden.data(), nullptr};
  pid_t pid = -1;
  const int r = ::posix_spawnp(&pid, "sh", &acciones, &atributos, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&acciones);
  ::posix_spawnattr_destroy(&atributos);
  if (r != 0) return std::string(std::strerror(r));
  escribe_salida = base::Descriptor();
  escribe_error = base::Descriptor();

  // The child's end is watched through a pidfd when the kernel has one, else by a short tick.
  base::Descriptor fin(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto limite = inicio + panel.config.limite_despues;
  std::string error;
  char buf[16384];
  int estado = 0;
  bool termino = false;
  pollfd fds[3] = {{lee_salida.get(), POLLIN, 0}, {lee_error.get(), POLLIN, 0}, {fin.get(), POLLIN, 0}};
  const auto leer = [&](int i) {
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      if (i == 1) guardar_cola(error, buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    fds[i].fd = -1;  // end of file, or an error: nothing more from it
    return false;
  };
  while (!termino) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
      }
      return std::string(kTiempo);
    }
    const int espera = fin.valido() ? static_cast<int>(std::min<long long>(resta.count(), 60000))
                                    : static_cast<int>(std::min<long long>(resta.count(), 50));
    if (::poll(fds, 3, espera) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i)
      if (fds[i].fd >= 0 && fds[i].revents != 0) leer(i);
    const pid_t w = ::waitpid(pid, &estado, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) termino = true;
  }
  if (!termino) {  // poll failed: nothing can be watched any more
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
  }
  // What the shell wrote before it ended is in the pipes; what its leftovers write later is not
  // waited for.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    ::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
    while (leer(i)) {
    }
  }
  if (WIFEXITED(estado) && WEXITSTATUS(estado) == 0) return std::nullopt;
  if (error.size() > kTopeError) error.erase(0, error.size() - kTopeError);
  const std::string texto = base::utf8_reparado(error);
  const std::string como = en_palabras(estado);
  std::cerr << "pelmo: el comando de después (" + std::string(accion) + ") salió " + como + ": " + texto + "\n"
            << std::flush;
  return como + " · " + ultimas_lineas(texto);
}

std::string motivo_despues(const Pedido& p, std::string_view motivo) {
  if (motivo == kTiempo) return p.t(kTiempo);
  return std::string(motivo);
}

}  // namespace pelmo_panel::publicar
