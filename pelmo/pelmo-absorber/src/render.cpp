/*
 * Finds a Chromium-family browser and runs it headless to get a page's DOM as text. del_sistema
 * picks the binary from PATH; dom starts it in its own process group with stdout on a pipe. A
 * thread drains that pipe while the caller polls for the browser's exit or the time limit. On
 * either outcome the group is killed, the child reaped and the thread joined, and the collected
 * text is read after that join. Failures come back as a Mensaje, not as an exception.
 */
#include "pelmo_absorber/render.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "texto.hpp"

extern char** environ;

namespace pelmo_absorber {

namespace {

using pelmo_core::Mensaje;

// The signal test comes first because WEXITSTATUS has a meaning only for a process that exited by
// itself. A child ended by SIGKILL gives "signal: 9".
std::string estado_de_salida(int estado) {
  if (WIFSIGNALED(estado)) return "signal: " + std::to_string(WTERMSIG(estado));
  return "exit status: " + std::to_string(WEXITSTATUS(estado));
}

}  // namespace

// The names are the outer loop, so their order outranks the order of PATH: a google-chrome in the
// last folder is chosen before a chromium in the first. An unset PATH gives nullopt, as does a
// search without a hit.
std::optional<Render> Render::del_sistema() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::vector<std::string> carpetas;
  for (std::string_view resto = path;;) {
    const auto j = resto.find(':');
    // Without a further colon j is npos and substr takes all the rest, so the last folder is
    // stored before the loop ends. "/a::/b" gives "/a", "" and "/b".
    carpetas.emplace_back(resto.substr(0, j));
    if (j == std::string_view::npos) break;
    resto.remove_prefix(j + 1);
  }
  for (const char* nombre : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "chrome"}) {
    for (const std::string& carpeta : carpetas) {
      // An empty PATH entry stands for the current folder.
      const std::filesystem::path p = std::filesystem::path(carpeta.empty() ? "." : carpeta) / nombre;
      std::error_code ec;
      // The overload with an error code makes a folder that cannot be read a miss instead of an
      // exception.
      if (std::filesystem::is_regular_file(p, ec)) return Render{p};
    }
  }
  return std::nullopt;
}

base::Resultado<std::string, Mensaje> Render::dom(const std::filesystem::path& perfil, bool proxy_del_entorno,
                                                  const std::string& url) const {
  std::vector<std::string> args = {chrome.string(), "--headless=new"};
  // Pages are untrusted: the sandbox goes only where Chromium cannot start with it (as root).
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  for (const char* a : {"--disable-gpu", "--disable-extensions", "--no-first-run", "--hide-scrollbars", "--window-size=1366,2400"})
    args.emplace_back(a);
  if (!proxy_del_entorno) args.emplace_back("--no-proxy-server");
  args.push_back("--user-data-dir=" + perfil.string());
  args.push_back("--virtual-time-budget=" + std::to_string(tiempo_virtual));
  args.emplace_back("--dump-dom");
  args.push_back(url);
  // argv points into the strings of args, so args must stay unchanged from here until the spawn.
  // The closing null marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int tubo[2];
  // Both ends close by themselves when the browser is executed. The copy that adddup2 puts on
  // descriptor 1 does not carry the flag, so stdout stays open.
  if (::pipe2(tubo, O_CLOEXEC) != 0) return base::fallo(Mensaje::crudo(std::strerror(errno)));
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  // A group of its own, so a time-out ends the browser's helpers too.
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is why kill(-pid) below reaches
  // it.
  posix_spawnattr_setpgroup(&atributos, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number, so the message below is made from r and not from errno.
  const int r = ::posix_spawn(&pid, chrome.c_str(), &acciones, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  ::close(tubo[1]);
  // The parent's write end is closed by now; while it stayed open, the reader would never see the
  // end of the pipe.
  if (r != 0) {
    ::close(tubo[0]);
    return base::fallo(Mensaje::crudo(chrome.string() + ": " + std::strerror(r)));
  }

  int estado_hijo = 0;
  // The string is shared with the thread because the waitid error path detaches it, and it may
  // then outlive this call.
  auto salida = std::make_shared<std::string>();
  // Reading has to go on while the browser runs: a pipe holds a limited amount, and a large page
  // would block the browser in its write until the time-out.
  std::thread lector([fd = tubo[0], salida] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) salida->append(buf, static_cast<std::size_t>(n));
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    ::close(fd);
  });

  // The leader is looked at without reaping it (WNOWAIT), so its group id cannot be reused
  // before the group is killed: helpers left behind would hold the pipe and the reader.
  auto acabar = [&] {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &estado_hijo, 0) < 0 && errno == EINTR) {
    }
    // Joining after the kill lets the read end, and makes it sound to use *salida afterwards
    // without a lock.
    lector.join();
  };
  const auto plazo = std::chrono::steady_clock::now() + limite;
  for (;;) {
    // Zeroed on each turn: with WNOHANG, waitid also returns 0 when the child is still running,
    // and si_pid is then 0.
    siginfo_t info{};
    const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const std::string error = std::strerror(errno);
      ::kill(-pid, SIGKILL);
      lector.detach();
      return base::fallo(Mensaje::crudo(error));
    }
    if (info.si_pid == pid) break;
    if (std::chrono::steady_clock::now() > plazo) {
      acabar();
      return base::fallo(Mensaje("pelmo-abs-chrome-timeout")
                             .con("s", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limite).count())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The leader has already exited here, so the kill ends only its helpers and the exit status it
  // left is the one reaped.
  acabar();
  const int estado = estado_hijo;
  std::string texto = base::utf8_reparado(*salida);
  if (texto.ends_with('\n')) texto.pop_back();
  // An exit status of 0 is not enough: the output must also hold an html tag, in any letter case.
  if (WIFEXITED(estado) && WEXITSTATUS(estado) == 0 && minusculas_ascii(texto).find("<html") != std::string::npos)
    return texto;
  return base::fallo(Mensaje("pelmo-abs-chrome-exit")
                         .con("status", estado_de_salida(estado))
                         .con("bytes", std::to_string(texto.size())));
}

}  // namespace pelmo_absorber
