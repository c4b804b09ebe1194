/*
 * Starts a program with `posix_spawnp`, gives the read ends of its output pipes to Asio and learns
 * of its end through a pidfd, so a coroutine can wait for it without blocking the event loop.
 * `recogido_` links `esperar`, `matar` and the destructor: whichever reaps first sets it, and
 * afterwards no signal goes to a pid the system may have reused.
 */
#include "hijo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

extern char** environ;

namespace fabel_llm_claude_cli {

namespace asio = boost::asio;

namespace {

// Owns both ends of a pipe, with -1 for an end it does not hold. The write ends close when
// `lanzar` returns; while the parent held one open, the reader would never see the end.
struct Tubo {
  int lee = -1, escribe = -1;
  ~Tubo() {
    if (lee >= 0) ::close(lee);
    if (escribe >= 0) ::close(escribe);
  }
};

}  // namespace

Hijo::Hijo(pid_t pid, int pidfd, const asio::any_io_executor& ex)
    : salida(ex), errores(ex), pid_(pid), fin_(ex, pidfd) {}

Hijo::~Hijo() {
  if (!recogido_) matar();
}

// The negative pid addresses the whole group, whose number is the child's own pid. The wait
// blocks, but a killed child ends promptly.
void Hijo::matar() {
  if (recogido_) return;
  ::kill(-pid_, SIGKILL);
  int estado = 0;
  while (::waitpid(pid_, &estado, 0) < 0 && errno == EINTR) {
  }
  recogido_ = true;
}

base::Resultado<std::unique_ptr<Hijo>, int> Hijo::lanzar(const Comando& c, const asio::any_io_executor& ex) {
  Tubo out, err;
  int fds[2];
  // O_CLOEXEC keeps the four pipe ends out of the program; the copies made by dup2 on 1 and 2 lose
  // the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fallo(errno);
  out.lee = fds[0], out.escribe = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fallo(errno);
  err.lee = fds[0], err.escribe = fds[1];

  posix_spawn_file_actions_t acciones;
  posix_spawnattr_t atributos;
  posix_spawn_file_actions_init(&acciones);
  posix_spawnattr_init(&atributos);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, out.escribe, 1);
  posix_spawn_file_actions_adddup2(&acciones, err.escribe, 2);
  posix_spawn_file_actions_addchdir_np(&acciones, c.directorio.c_str());
  // A group of its own, so that killing the call kills whatever the program started too.
  posix_spawnattr_setpgroup(&atributos, 0);
  // The child would otherwise inherit the signals blocked in the calling thread.
  sigset_t ninguna;
  sigemptyset(&ninguna);
  posix_spawnattr_setsigmask(&atributos, &ninguna);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(c.programa.c_str()));
  for (const auto& a : c.argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int r = ::posix_spawnp(&pid, c.programa.c_str(), &acciones, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  // `posix_spawnp` returns the error number itself instead of setting `errno`.
  if (r != 0) return base::fallo(r);

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // No `Hijo` exists yet to clean up, so it is done by hand, with `errno` saved before the next
    // calls can change it.
    const int e = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return base::fallo(e);
  }
  std::unique_ptr<Hijo> h(new Hijo(pid, pidfd, ex));
  h->salida.assign(std::exchange(out.lee, -1));
  h->errores.assign(std::exchange(err.lee, -1));
  return h;
}

// The pidfd turns readable once the child has ended, so the waitpid that follows does not hold up
// the loop.
asio::awaitable<base::Resultado<int, std::error_code>> Hijo::esperar() {
  auto [ec] = co_await fin_.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return base::fallo(std::error_code(ec));
  int estado = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &estado, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) co_return base::fallo(std::error_code(errno, std::generic_category()));
  recogido_ = true;
  co_return estado;
}

asio::awaitable<base::Resultado<std::string, std::string>> leer_todo(asio::posix::stream_descriptor& d, std::size_t tope) {
  std::string todo;
  char trozo[16384];
  for (;;) {
    auto [ec, n] = co_await d.async_read_some(asio::buffer(trozo), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return todo;
    if (ec) co_return base::fallo(ec.message());
    // Checked before appending, so the text never exceeds `tope`. The shift turns bytes into MiB:
    // 67108864 >> 20 is 64.
    if (todo.size() + n > tope) co_return base::fallo("la salida pasa de " + std::to_string(tope >> 20) + " MiB");
    todo.append(trozo, n);
  }
}

}  // namespace fabel_llm_claude_cli
