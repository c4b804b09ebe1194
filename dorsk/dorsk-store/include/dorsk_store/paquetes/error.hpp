// The error of every pack-store operation: a failed system call on a named path, a record that
// fails its checks, or a store that refuses writes after an undo it could not make.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace dorsk_store::paquetes {

struct ErrorPaquete {
  enum class Tipo { Io, Danado, Envenenado };
  Tipo tipo = Tipo::Io;
  std::string donde;  // Io: the path involved, as displayed
  int codigo = 0;     // Io: errno, or 0 when a read met the end of the file early
  std::string texto;  // Io: the system's text; Danado and Envenenado: the reason

  static ErrorPaquete io(const std::filesystem::path& donde, int codigo);
  // A read that met the end of the file before its count.
  static ErrorPaquete fin_de_archivo(const std::filesystem::path& donde);
  static ErrorPaquete danado(std::string texto);
  static ErrorPaquete envenenado(std::string texto);

  bool operator==(const ErrorPaquete&) const = default;
};

std::string mensaje(const ErrorPaquete& e);

// Turns an errno into the `Io` error of `ruta`.
std::function<ErrorPaquete(int)> io_en(const std::filesystem::path& ruta);

}  // namespace dorsk_store::paquetes
