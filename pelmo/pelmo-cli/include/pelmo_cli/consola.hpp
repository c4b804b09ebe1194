// Where verb lines go. Outside a capture each text is written at once to the process's
// standard output or error; while a `Captura` lives (start-up holds one around the verb)
// they are appended to its two texts instead, so each stream is written once at the end.
#pragma once

#include <string>
#include <string_view>

namespace pelmo::consola {

void salida(std::string_view texto);
void error(std::string_view texto);

// A fact line: the text and a line feed on standard output.
void hecho(std::string_view linea);

class Captura {
 public:
  Captura(std::string& salida, std::string& error);
  ~Captura();
  Captura(const Captura&) = delete;
  Captura& operator=(const Captura&) = delete;

 private:
  std::string* salida_anterior_;
  std::string* error_anterior_;
};

// For a verb that runs until interrupted: while it lives, what a capture holds so far is
// written out and every later text goes straight to the streams.
class EnVivo {
 public:
  EnVivo();
  ~EnVivo();
  EnVivo(const EnVivo&) = delete;
  EnVivo& operator=(const EnVivo&) = delete;

 private:
  std::string* salida_anterior_;
  std::string* error_anterior_;
};

}  // namespace pelmo::consola
