// Sole owner of a file descriptor: closes it when dropped, moves but never copies; and
// whole writes to a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>

#include <string_view>
#include <utility>

namespace base {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { cerrar(); }
  Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& otro) noexcept {
    if (this != &otro) {
      cerrar();
      fd_ = std::exchange(otro.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valido() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int soltar() { return std::exchange(fd_, -1); }

 private:
  void cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Writes all of `texto` to `fd`, retrying short writes; false when the descriptor fails.
// One call per message keeps a block of output whole next to other writers.
inline bool escribir_todo(int fd, std::string_view texto) {
  while (!texto.empty()) {
    ssize_t n = ::write(fd, texto.data(), texto.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    texto.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace base
