// A child process with its standard output and error on pipes read through Asio, in a process
// group of its own. Dropping a child that has not been reaped kills its group and reaps it, so a
// dropped call leaves nothing running.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/resultado.hpp"
#include "fabel_llm_claude_cli/claude_cli.hpp"

namespace fabel_llm_claude_cli {

inline constexpr std::size_t kTopeLectura = 64 * 1024 * 1024;  // a whole output, or one line

class Hijo {
 public:
  // The error is the `errno` of the start (ENOENT when the program is not found).
  static base::Resultado<std::unique_ptr<Hijo>, int> lanzar(const Comando& c, const boost::asio::any_io_executor& ex);
  ~Hijo();

  // The exit status as waitpid gives it.
  boost::asio::awaitable<base::Resultado<int, std::error_code>> esperar();
  void matar();  // the whole group, then reap

  boost::asio::posix::stream_descriptor salida;
  boost::asio::posix::stream_descriptor errores;

 private:
  Hijo(pid_t pid, int pidfd, const boost::asio::any_io_executor& ex);
  pid_t pid_;
  boost::asio::posix::stream_descriptor fin_;  // the pidfd: readable once the child has ended
  bool recogido_ = false;
};

// Everything `d` gives until its end. A read failure, or more than `tope` bytes, is an error.
boost::asio::awaitable<base::Resultado<std::string, std::string>> leer_todo(boost::asio::posix::stream_descriptor& d,
                                                                            std::size_t tope = kTopeLectura);

}  // namespace fabel_llm_claude_cli
