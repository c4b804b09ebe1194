// A running `keldo` program (built beside the tests) whose standard error is read line by line;
// killed and reaped by its PID when the test leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/descriptor.hpp"

namespace keldo {

class Proceso {
 public:
  explicit Proceso(std::vector<std::string> args) {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(tubo[1], STDERR_FILENO);
      std::vector<char*> argv;
      std::string programa = std::string(TEST_BIN_DIR) + "/keldo";
      argv.push_back(programa.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(programa.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(tubo[1]);
    err_ = base::Descriptor(tubo[0]);
  }
  ~Proceso() {
    if (pid_ > 0 && !terminado_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The next line of standard error, without its end; none at its end or after 20 s.
  std::optional<std::string> linea() {
    for (;;) {
      if (auto fin = leido_.find('\n'); fin != std::string::npos) {
        std::string l = leido_.substr(0, fin);
        leido_.erase(0, fin + 1);
        return l;
      }
      pollfd p{err_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
      char b[1024];
      ssize_t n = ::read(err_.get(), b, sizeof(b));
      if (n <= 0) return std::nullopt;
      leido_.append(b, static_cast<size_t>(n));
    }
  }
  // Everything left on standard error, and the exit status.
  std::pair<std::string, int> esperar() {
    std::string resto;
    while (auto l = linea()) resto += *l + "\n";
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
    terminado_ = true;
    return {resto + leido_, WIFEXITED(estado) ? WEXITSTATUS(estado) : -1};
  }

 private:
  pid_t pid_ = -1;
  bool terminado_ = false;
  base::Descriptor err_;
  std::string leido_;
};

}  // namespace keldo
