// Peers for the upstream tests, all on loopback: a served keldo (the real request handler), a
// scripted upstream whose every connection runs a given function, and real programs (nginx,
// php-fpm, a WebSocket echo) started as child processes and ended by their PID.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "base/prueba.hpp"
#include "carpeta_temporal.hpp"
#include "servidor_prueba.hpp"
#include "keldo_core/notacion.hpp"

namespace prueba {

namespace fs = std::filesystem;

// keldo serving `rutas` (the routes of one site, logged to `log`) with `limites`, on `bucles` event
// loops. Idle upstream connections are kept per loop: a test that counts how they are reused runs
// one loop, so that every client meets the same ones.
inline std::shared_ptr<Servidor> keldo(const std::string& rutas, const fs::path& log, const std::string& limites = "",
                                       unsigned bucles = 2) {
  const std::string texto = R"((listen: [(address: "127.0.0.1:0")], limits: ()" + limites +
                            R"(), sites: [(names: ["*"], tls: Off, log: Some("a"), routes: [)" + rutas +
                            R"(])], logs: [(name: "a", file: ")" + log.string() + R"(")]))";
  auto c = keldo_core::notacion::leer_config(texto);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : keldo_core::notacion::mensaje(c.error())) << texto;
  if (!c.ok()) return nullptr;
  auto s = Servidor::arrancar(*c, estado::Comun::nuevo(2), std::nullopt, Ajustes{bucles, servir::atender});
  if (!s) {
    for (const auto& e : s.error()) ADD_FAILURE() << e;
    return nullptr;
  }
  return *s;
}

inline std::string url(const std::shared_ptr<Servidor>& s, std::string_view ruta = "/") {
  return "http://127.0.0.1:" + std::to_string(s->direcciones().at(0).puerto) + std::string(ruta);
}

using base::prueba::puerto_libre;  // a port nobody listens on right now

// A port that refuses connections for as long as this lives: bound, never listening, so no
// neighbouring test's server can take it (a port merely found free could be).
class PuertoCerrado {
 public:
  PuertoCerrado() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
  }
  ~PuertoCerrado() { ::close(fd_); }
  PuertoCerrado(const PuertoCerrado&) = delete;
  PuertoCerrado& operator=(const PuertoCerrado&) = delete;
  uint16_t puerto() const { return puerto_; }

 private:
  int fd_;
  uint16_t puerto_ = 0;
};

// Reads one request head (up to its blank line) and returns it; empty when the peer closed.
inline std::string leer_cabeza(int fd) {
  std::string s;
  char c;
  while (s.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) <= 0) return {};
    s += c;
  }
  return s;
}

inline void enviar(int fd, std::string_view s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// An upstream whose every connection runs `atender(fd, n)` (n counts connections from 1) on a
// thread of its own; the socket is closed when `atender` returns.
class Guion {
 public:
  explicit Guion(std::function<void(int, int)> atender) : atender_(std::move(atender)) {
    // Close-on-exec: a child a test starts (curl) must not keep the upstream's sockets open.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const int n = ++conexiones_;
        std::lock_guard l(m_);
        hilos_.emplace_back([this, c, n] {
          atender_(c, n);
          ::close(c);
        });
      }
    });
  }
  ~Guion() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    hilo_.join();
    std::lock_guard l(m_);
    for (auto& h : hilos_) h.join();
  }
  std::string destino() const { return "127.0.0.1:" + std::to_string(puerto_); }
  int conexiones() const { return conexiones_; }

 private:
  std::function<void(int, int)> atender_;
  int fd_;
  uint16_t puerto_ = 0;
  std::atomic<int> conexiones_{0};
  std::mutex m_;
  std::vector<std::thread> hilos_;
  std::thread hilo_;
};

// A child process, ended (SIGTERM, then SIGKILL) by its PID when dropped.
class Hijo {
 public:
  explicit Hijo(std::vector<std::string> args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int nulo = ::open("/dev/null", O_RDWR);
      ::dup2(nulo, STDOUT_FILENO);
      ::dup2(nulo, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Hijo() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Hijo(const Hijo&) = delete;

 private:
  pid_t pid_ = -1;
};

// Waits until `ruta` (a socket file) exists or a TCP port accepts, for at most 5 s.
inline bool esperar_archivo(const fs::path& ruta) {
  for (int i = 0; i < 250; ++i) {
    if (fs::exists(ruta)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
inline bool esperar_puerto(uint16_t puerto) {
  for (int i = 0; i < 250; ++i) {
    if (Cliente(puerto).conectado()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// "status body" of one curl request; `extra` are further curl options.
inline std::string curl(const std::string& direccion, const std::string& extra = "") {
  return correr("curl -s --max-time 20 " + extra + " -o - -w ' %{http_code}' '" + direccion + "'");
}

}  // namespace prueba
