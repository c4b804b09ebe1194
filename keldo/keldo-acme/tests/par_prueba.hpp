// A peer program of the ACME tests (python3 stand-in authority, pebble): started with its
// standard output on a pipe read line by line, killed and reaped by its PID when dropped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/descriptor.hpp"

namespace keldo_acme::prueba {

class Par {
 public:
  // `entorno` entries ("NAME=value") are added to the environment; stderr goes to /dev/null
  // unless `con_errores`.
  explicit Par(std::vector<std::string> args, std::vector<std::string> entorno = {}, bool con_errores = false) {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(tubo[1], STDOUT_FILENO);
      if (con_errores)
        ::dup2(tubo[1], STDERR_FILENO);
      else if (int nulo = ::open("/dev/null", O_WRONLY); nulo >= 0)
        ::dup2(nulo, STDERR_FILENO);
      for (auto& e : entorno) ::putenv(e.data());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(tubo[1]);
    salida_ = base::Descriptor(tubo[0]);
  }
  ~Par() { matar(); }
  Par(const Par&) = delete;
  Par& operator=(const Par&) = delete;

  pid_t pid() const { return pid_; }
  void matar() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // The next output line, none at its end or after `limite`.
  std::optional<std::string> linea(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
    const auto hasta = std::chrono::steady_clock::now() + limite;
    for (;;) {
      if (auto fin = leido_.find('\n'); fin != std::string::npos) {
        std::string l = leido_.substr(0, fin);
        leido_.erase(0, fin + 1);
        return l;
      }
      const auto queda =
          std::chrono::duration_cast<std::chrono::milliseconds>(hasta - std::chrono::steady_clock::now());
      pollfd p{salida_.get(), POLLIN, 0};
      if (queda.count() <= 0 || ::poll(&p, 1, static_cast<int>(queda.count())) <= 0) return std::nullopt;
      char b[1024];
      ssize_t n = ::read(salida_.get(), b, sizeof(b));
      if (n <= 0) return std::nullopt;
      leido_.append(b, static_cast<size_t>(n));
    }
  }
  // Reads lines until one contains `texto`; that line, or none.
  std::optional<std::string> hasta(const std::string& texto,
                                   std::chrono::milliseconds limite = std::chrono::seconds(20)) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      auto l = linea(std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()));
      if (!l) return std::nullopt;
      if (l->find(texto) != std::string::npos) return l;
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  base::Descriptor salida_;
  std::string leido_;
};

}  // namespace keldo_acme::prueba
