// Writing a finished site into an output folder, in place: files of earlier builds that this
// output lacks stay, and `ajenos` names them so the verb can warn. Every file lands beneath
// the folder: public paths are taken apart by "/", a ".." is refused, and no link below the
// folder is ever followed (each step is opened relative to its parent with O_NOFOLLOW), so
// content cannot write elsewhere. Referenced files are copied in chunks, never held whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo {

// The output folder, created when missing and held open while files are written into it.
class Destino {
 public:
  static base::Resultado<Destino, std::string> abrir(const std::filesystem::path& carpeta);

  // Writes one file at its public path ("/a/b.html", leading "/" stripped), creating its
  // folders and creating or truncating the file. A referenced file that already is the
  // destination (an output folder inside the site) is left as it is.
  base::Resultado<void, std::string> escribir(const pelmo_proyectar::Pagina& pagina);

 private:
  Destino(std::filesystem::path carpeta, base::Descriptor fd) : carpeta_(std::move(carpeta)), fd_(std::move(fd)) {}
  std::filesystem::path carpeta_;
  base::Descriptor fd_;
};

// Writes the public files of `salida` on `hilos` threads (0: one per CPU); fails with the
// failure of the first file in order that failed (every file before it is written, files
// after it may be), and what was written stays. The files written and the failure shown do
// not depend on `hilos`. Members-only files are not written: the folder is served as it is.
base::Resultado<void, std::string> escribir_salida(const pelmo_proyectar::Salida& salida,
                                                   const std::filesystem::path& carpeta, unsigned hilos = 0);

// Whether `carpeta` is missing or empty: then no file in it after a build is an earlier one's.
bool vacia(const std::filesystem::path& carpeta);

// The files below `carpeta` (anything but a folder, links included and never followed)
// whose paths are not among the public files of `salida`: relative, "/"-joined, in byte
// order. Entries that cannot be read are passed over.
std::vector<std::string> ajenos(const pelmo_proyectar::Salida& salida, const std::filesystem::path& carpeta);

}  // namespace pelmo
