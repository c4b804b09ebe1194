// A loopback HTTP server for the tests: each connection gets one answer from `responder`
// (given the request's target) and is closed; every target asked for is kept in order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmo_absorber::prueba {

// One thread accepts and answers connections one after another, so a slow responder delays the
// next client. The thread holds a pointer to this object, which its mutex and atomic members keep
// from being copied or moved.
class Servidor {
 public:
  using Responder = std::function<std::string(const std::string& objetivo)>;

  // The responder runs on the server's thread, so whatever it captures by reference must outlive
  // the server and tolerate being used from there.
  explicit Servidor(Responder responder) : responder_(std::move(responder)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing the address leaves the port at 0, which asks the system for a free one, so several
    // servers can exist at once. The real number is known only after getsockname below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    puerto_ = ntohs(a.sin_port);
    // Started last: the thread uses fd_, which must already be listening.
    hilo_ = std::thread([this] { atender(); });
  }
  ~Servidor() {
    // The loop sees the flag after at most one 50 ms poll when idle, or after the current
    // connection ends. The socket is closed only after the join, so the thread never polls a
    // closed descriptor.
    fin_ = true;
    hilo_.join();
    ::close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/"; }
  std::vector<std::string> pedidos() const {
    // The copy is made under the lock because the thread may be adding a target at the same
    // moment.
    std::lock_guard l(m_);
    return pedidos_;
  }

  // A whole response with a body of the given type.
  static std::string respuesta(int estado, std::string_view cuerpo, std::string_view tipo = "application/json",
                               std::string_view cabeceras = "") {
    // Extra headers must each end in "\r\n", since the blank line that ends the head follows them
    // directly. The length is counted in bytes, not characters.
    return "HTTP/1.1 " + std::to_string(estado) + " X\r\nContent-Type: " + std::string(tipo) +
           "\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n" +
           std::string(cabeceras) + "\r\n" + std::string(cuerpo);
  }

 private:
  void atender() {
    while (!fin_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string pedido;
      char buf[4096];
      // A request may arrive in several reads, so they are joined until the blank line that ends
      // the headers; a request body is not waited for. After 10 seconds of silence, or if the
      // client closes, the server answers with what it has.
      while (pedido.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 10000) <= 0) break;
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        pedido.append(buf, static_cast<std::size_t>(n));
      }
      const auto a = pedido.find(' ');
      const auto b = pedido.find(' ', a + 1);
      // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the two characters from
      // 4, "/x". A request line without both spaces gives an empty target.
      const std::string objetivo = a == std::string::npos || b == std::string::npos ? "" : pedido.substr(a + 1, b - a - 1);
      {
        std::lock_guard l(m_);
        // Recorded before the answer is sent, so a client that has its response can already find
        // its target in pedidos().
        pedidos_.push_back(objetivo);
      }
      const std::string r = responder_(objetivo);
      for (std::size_t hecho = 0; hecho < r.size();) {
        // send may take only part of the data, hence the running offset. MSG_NOSIGNAL turns a
        // client that has gone away into an error return instead of a signal that would end the
        // test process.
        const ssize_t n = ::send(c, r.data() + hecho, r.size() - hecho, MSG_NOSIGNAL);
        if (n <= 0) break;
        hecho += static_cast<std::size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  Responder responder_;
  int fd_ = -1;
  int puerto_ = 0;
  std::atomic<bool> fin_{false};
  mutable std::mutex m_;
  std::vector<std::string> pedidos_;
  std::thread hilo_;
};

}  // namespace pelmo_absorber::prueba
