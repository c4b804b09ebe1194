#include "propuestas/retiro.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <thread>

namespace pelmo_panel::aprobacion {

namespace {

std::atomic<std::size_t> retenidos_en_total{0};

std::size_t tope_de_retenidos() {
  static const std::size_t tope = [] {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return std::size_t{256};
    return static_cast<std::size_t>(l.rlim_cur / 4);
  }();
  return tope;
}

// Takes one place under the process's limit; false when none is left.
bool reservar() {
  std::size_t n = retenidos_en_total.load(std::memory_order_relaxed);
  do {
    if (n >= tope_de_retenidos()) return false;
  } while (!retenidos_en_total.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return true;
}

}  // namespace

int Retiro::quitar(int carpeta, const char* nombre) {
  int fd = -1;
  if (reservar()) {
    fd = ::openat(carpeta, nombre, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) retenidos_en_total.fetch_sub(1, std::memory_order_relaxed);
  }
  if (::unlinkat(carpeta, nombre, 0) != 0) {
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
      retenidos_en_total.fetch_sub(1, std::memory_order_relaxed);
    }
    return error;
  }
  if (fd >= 0) {
    std::lock_guard l(m_);
    retenidos_.push_back(fd);
  }
  return 0;
}

Retiro::~Retiro() {
  if (retenidos_.empty()) return;
  const auto cerrar = [](const std::vector<int>& fds) {
    for (const int fd : fds) {
      ::close(fd);
      retenidos_en_total.fetch_sub(1, std::memory_order_relaxed);
    }
  };
  // Nothing waits for the space to come back, so the thread is not joined, and it yields to
  // the requests that come after (the history commit of this one first); without a thread
  // the files are freed here.
  try {
    std::thread([cerrar, fds = retenidos_] {
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      cerrar(fds);
    }).detach();
  } catch (const std::system_error&) {
    cerrar(retenidos_);
  }
}

}  // namespace pelmo_panel::aprobacion
