// The provider stand-in (fixtures/proveedor.py) run on 127.0.0.1 for one test, and the few
// steps every test of a client needs: one call on a fresh Asio runtime.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "fabel_llm_core/chat.hpp"

// POSIX leaves this declaration to the program; the child receives the parent's environment
// through it.
extern char** environ;

namespace fabel_llm::prueba {

struct Recibido {
  std::string ruta;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string cuerpo;

  // The value of the first header of that name (any case), or nothing.
  std::optional<std::string> cabecera(std::string_view nombre) const {
    // The lengths are compared first because this form of std::equal reads as many characters from
    // `nombre` as `n` has. The casts matter too: std::tolower is undefined for negative char
    // values.
    for (const auto& [n, v] : cabeceras)
      if (n.size() == nombre.size() && std::equal(n.begin(), n.end(), nombre.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return v;
    return std::nullopt;
  }
};

// Runs the child process and talks to it through files in a temporary folder: `responder` writes
// the scenario, and the other methods read what the child recorded. The port is the one thing that
// comes through the pipe.
class Proveedor {
 public:
  // Over TLS when given a certificate and its key.
  explicit Proveedor(const std::string& cert = {}, const std::string& clave = {}) {
    // Written before the spawn, so the child finds a scenario from its start.
    responder({{"estado", 200}, {"cuerpo", "{}"}});
    int tubo[2];
    if (::pipe(tubo) != 0) return;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    // The child's standard output becomes the pipe's write end, on which it prints its port.
    posix_spawn_file_actions_adddup2(&a, tubo[1], 1);
    posix_spawn_file_actions_addclose(&a, tubo[0]);
    const std::string guion = FIXTURES_DIR "/proveedor.py", dir = carpeta_.ruta().string();
    // Debian's own interpreter: a version manager's shim in PATH can take seconds to start.
    std::vector<const char*> argv{"/usr/bin/python3", guion.c_str(), dir.c_str()};
    if (!cert.empty()) argv.insert(argv.end(), {cert.c_str(), clave.c_str()});
    argv.push_back(nullptr);
    ::posix_spawn(&pid_, "/usr/bin/python3", &a, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&a);
    ::close(tubo[1]);
    // Waits for the port line, so `url` is usable once the constructor returns. The parent's write
    // end is already closed; otherwise a child that died early would leave this read blocked
    // instead of at end of file.
    std::string linea;
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea += c;
    ::close(tubo[0]);
    puerto_ = linea;
  }
  ~Proveedor() {
    // The check is essential: `pid_` is -1 when the pipe failed, and kill with -1 signals every
    // process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string url(std::string_view ruta, std::string_view esquema = "http") const {
    return std::string(esquema) + "://127.0.0.1:" + puerto_ + std::string(ruta);
  }
  void responder(const nlohmann::json& escenario) const { carpeta_.escribir("escenario.json", escenario.dump()); }
  std::vector<Recibido> pedidos() const {
    std::vector<Recibido> r;
    std::ifstream f(carpeta_ / "pedidos.jsonl");
    // The log holds one JSON object per line, and the body is base64 so that arbitrary bytes
    // survive in it.
    for (std::string linea; std::getline(f, linea);) {
      auto j = nlohmann::json::parse(linea);
      Recibido p{j["ruta"], {}, {}};
      for (const auto& h : j["cabeceras"]) p.cabeceras.emplace_back(h[0], h[1]);
      auto b = base::desde_base64(j["cuerpo"].get<std::string>());
      p.cuerpo.assign(reinterpret_cast<const char*>(b->data()), b->size());
      r.push_back(std::move(p));
    }
    return r;
  }
  int conexiones() const { return std::atoi(base::prueba::leer_todo(carpeta_ / "conexiones").c_str()); }
  bool cortada() const { return std::filesystem::exists(carpeta_ / "cortada"); }

 private:
  // Destroyed after the destructor's body has stopped the child, so the folder outlasts the
  // process using it.
  base::prueba::CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
  std::string puerto_;
};

// One call, run to its end on a runtime of its own.
inline fabel_llm_core::ChatResult llamar(const fabel_llm_core::ChatClient& c, const fabel_llm_core::ChatRequest& p,
                                         const fabel_llm_core::OnDelta* on_delta = nullptr) {
  boost::asio::io_context io;
  // Stays as the result only if the coroutine ends without assigning one.
  fabel_llm_core::ChatResult r = base::fallo(fabel_llm_core::ChatError{fabel_llm_core::ChatError::Cancelled, "sin correr"});
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        if (on_delta != nullptr)
          r = co_await c.stream(p, *on_delta);
        else
          r = co_await c.complete(p);
      },
      boost::asio::detached);
  // Returns once no work is left, so the locals captured by reference outlive the coroutine.
  io.run();
  return r;
}

inline fabel_llm_core::ChatRequest hola(std::optional<std::uint64_t> segundos = std::nullopt) {
  return {.messages = {{fabel_llm_core::ChatRole::User, "hola", {}}}, .max_tokens = 1024, .temperature = 0.7f,
          .timeout_secs = segundos};
}

}  // namespace fabel_llm::prueba
