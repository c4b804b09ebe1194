// The process ID without a system call. glibc no longer keeps it, and OpenSSL's random generator
// asks for it at every draw to notice a fork: five system calls per TLS handshake, each costing
// about a microsecond where the kernel's entry is slow. Linked into the program itself, this
// definition takes the place of libc's for every library. A fork clears it in the child;
// keldo starts no process by any other means.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<pid_t> id_guardado{0};

[[maybe_unused]] const int olvidar_al_bifurcar =
    pthread_atfork(nullptr, nullptr, [] { id_guardado.store(0, std::memory_order_relaxed); });

}  // namespace

extern "C" pid_t getpid() noexcept {
  pid_t id = id_guardado.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<pid_t>(::syscall(SYS_getpid));
    id_guardado.store(id, std::memory_order_relaxed);
  }
  return id;
}
