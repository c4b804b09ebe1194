// The peers the runtime's tests talk to: a local HTTP server that answers every connection with
// one canned response (or with silence), and a stand-in embedding daemon speaking its frames.
// Each serves on its own thread until destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/binario.hpp"
#include "lokia_verbo_core/vector.hpp"

namespace pares {

// Accepts until destroyed; hands each connection to `atender`.
class Escucha {
 public:
  Escucha(int fd, std::function<void(int)> atender) : fd_(fd), hilo_([this, atender] {
    while (!fin_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      atender(c);
      ::close(c);
    }
  }) {}
  ~Escucha() {
    fin_ = true;
    hilo_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> fin_{false};
  std::thread hilo_;
};

// Reads until the end of a request head (and whatever body came with it).
inline std::string leer_cabeza(int c) {
  std::string visto;
  char buf[4096];
  while (visto.find("\r\n\r\n") == std::string::npos) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    visto.append(buf, static_cast<size_t>(n));
  }
  return visto;
}

class ServidorHttp {
 public:
  // `respuesta` empty: never answers (holds the connection until the client gives up).
  explicit ServidorHttp(std::string respuesta)
      : respuesta_(std::move(respuesta)), escucha_(abrir(), [this](int c) {
          ultimo_ = leer_cabeza(c);
          if (respuesta_.empty()) {
            char b;
            while (::recv(c, &b, 1, 0) > 0) {
            }
            return;
          }
          for (size_t hecho = 0; hecho < respuesta_.size();) {
            const ssize_t n = ::send(c, respuesta_.data() + hecho, respuesta_.size() - hecho, MSG_NOSIGNAL);
            if (n <= 0) break;
            hecho += static_cast<size_t>(n);
          }
        }) {}
  uint16_t puerto() const { return puerto_; }
  const std::string& ultimo() const { return ultimo_; }

 private:
  int abrir() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
    return fd;
  }
  std::string respuesta_;
  uint16_t puerto_ = 0;
  std::string ultimo_;
  Escucha escucha_;
};

// Answers Model with mini(3d) and Embed with a three-value vector; silent when asked.
class DaemonFalso {
 public:
  DaemonFalso(std::filesystem::path socket, bool mudo = false)
      : mudo_(mudo), escucha_(abrir(socket), [this](int c) { atender(c); }) {}
  int pedidos() const { return pedidos_; }
  static lokia_verbo_core::EmbeddingVector vector() { return {{"mini", 3, std::nullopt}, {0.5f, -1.0f, 2.0f}}; }

 private:
  static int abrir(const std::filesystem::path& ruta) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, ruta.c_str(), sizeof a.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    return fd;
  }
  void atender(int c) {
    ++pedidos_;
    uint8_t cabeza[4];
    if (::recv(c, cabeza, 4, MSG_WAITALL) != 4) return;
    const uint32_t n = cabeza[0] | cabeza[1] << 8 | cabeza[2] << 16 | static_cast<uint32_t>(cabeza[3]) << 24;
    std::string carga(n, '\0');
    if (n && ::recv(c, carga.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return;
    if (mudo_) {
      pollfd p{c, POLLIN, 0};
      ::poll(&p, 1, 3000);
      return;
    }
    base::binario::Escritor e;
    if (carga[0] == 0) {
      e.variante(0);
      lokia_verbo_core::escribir(e, vector().model);
    } else {
      e.variante(2);
      lokia_verbo_core::escribir(e, vector());
    }
    base::Bytes frame(4);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(e.datos().size() >> (8 * i));
    frame.insert(frame.end(), e.datos().begin(), e.datos().end());
    ::send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  bool mudo_;
  std::atomic<int> pedidos_{0};
  Escucha escucha_;
};

}  // namespace pares
