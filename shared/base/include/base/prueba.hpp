// Test support shared by every component's tests: a fresh temporary folder that removes itself
// with everything in it, whole-file reading and writing, running a shell command to compare
// with a real peer, a free loopback port, running on one CPU, and a disk that fills up. Not for
// production code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace base::prueba {

// Runs `f` as on a disk that fills up once a file reaches `bytes`: a write past it fails with
// EFBIG, as `ENOSPC` would fail it (SIGXFSZ is ignored meanwhile). Returns what `f` returns; the
// limit and the signal's handling are put back however `f` ends.
template <class F>
decltype(auto) con_archivos_de_hasta(rlim_t bytes, F&& f) {
  struct Devolver {
    rlimit limite{};
    void (*senal)(int) = SIG_DFL;
    ~Devolver() {
      ::setrlimit(RLIMIT_FSIZE, &limite);
      std::signal(SIGXFSZ, senal);
    }
  } antes;
  ::getrlimit(RLIMIT_FSIZE, &antes.limite);
  antes.senal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tope = antes.limite;
  tope.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &tope);
  return std::forward<F>(f)();
}

// A TCP port of 127.0.0.1 that was free a moment ago (bound, read back, released).
inline std::uint16_t puerto_libre() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&d), sizeof d);
  socklen_t largo = sizeof d;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&d), &largo);
  ::close(fd);
  return ntohs(d.sin_port);
}

// Writes `contenido` to `ruta`, creating the folders above it.
inline void escribir(const std::filesystem::path& ruta, std::string_view contenido) {
  std::filesystem::create_directories(ruta.parent_path());
  std::ofstream(ruta, std::ios::binary).write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
}

inline std::string leer_todo(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What a shell command printed on its standard output, and how it ended: its exit status, or -1
// when it could not start or died by a signal.
struct Ejecucion {
  int codigo = -1;
  std::string salida;
};

inline Ejecucion ejecutar(const std::string& orden) {
  Ejecucion e;
  FILE* tubo = ::popen(orden.c_str(), "r");
  if (tubo == nullptr) return e;
  char buf[4096];
  while (std::size_t n = ::fread(buf, 1, sizeof buf, tubo)) e.salida.append(buf, n);
  const int estado = ::pclose(tubo);
  e.codigo = estado != -1 && WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return e;
}

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "prueba-XXXXXX").string();
    ruta_ = ::mkdtemp(plantilla.data());
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return ruta_ / p; }
  // Writes a file below the folder and returns its path.
  std::filesystem::path escribir(const std::filesystem::path& relativa, std::string_view contenido) const {
    auto p = ruta_ / relativa;
    prueba::escribir(p, contenido);
    return p;
  }

 private:
  std::filesystem::path ruta_;
};

// Pins the calling thread, and the processes it starts, to the first CPU of its affinity for as
// long as it lives; the affinity it found comes back with it.
class EnUnaCpu {
 public:
  EnUnaCpu() {
    cpu_set_t una;
    CPU_ZERO(&una);
    if (::sched_getaffinity(0, sizeof todas_, &todas_) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &todas_)) {
        CPU_SET(c, &una);
        break;
      }
    fijada_ = ::sched_setaffinity(0, sizeof una, &una) == 0;
  }
  ~EnUnaCpu() {
    if (fijada_) ::sched_setaffinity(0, sizeof todas_, &todas_);
  }
  EnUnaCpu(const EnUnaCpu&) = delete;
  EnUnaCpu& operator=(const EnUnaCpu&) = delete;

  bool fijada() const { return fijada_; }

 private:
  cpu_set_t todas_{};
  bool fijada_ = false;
};

}  // namespace base::prueba
