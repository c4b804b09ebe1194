// What the commands share: whole files as errors in text, and the passphrase of --pass-file.
#pragma once

#include <filesystem>
#include <string>

#include "base/archivo.hpp"
#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "foreign_cli/analizar.hpp"

namespace dorsk_dev {

inline base::Resultado<base::Bytes, std::string> leer(const std::filesystem::path& ruta) {
  auto b = base::leer_archivo(ruta);
  if (!b) return base::fallo(base::mensaje(b.error()));
  return std::move(*b);
}

// The content of the file named by --pass-file, one trailing line feed dropped.
inline base::Resultado<base::Bytes, std::string> passphrase(const foreign_cli::Coincidencias& m) {
  auto p = leer(m.ruta("pass_file"));
  if (p && !p->empty() && p->back() == '\n') p->pop_back();
  return p;
}

}  // namespace dorsk_dev
