/*
 * Builds this module's errors and turns them into text for the user. A factory fixes the kind
 * first and then fills the fields that kind needs; mensaje switches on the kind and reads them
 * back, so a factory and its case have to change together.
 */
#include "dorsk_vista/error.hpp"

namespace dorsk_vista::error {

VistaError VistaError::io(std::error_code codigo) {
  VistaError e(Tipo::Io);
  e.codigo_ = codigo;
  e.texto_ = codigo.message();
  return e;
}

// Shares the Io kind with io(), but shows the caller's text while codigo_ still says
// no_such_file_or_directory.
VistaError VistaError::no_existe(std::string mensaje) {
  VistaError e(Tipo::Io);
  e.codigo_ = std::make_error_code(std::errc::no_such_file_or_directory);
  e.texto_ = std::move(mensaje);
  return e;
}

VistaError VistaError::rama_sin_commits(std::string rama) {
  VistaError e(Tipo::RamaSinCommits);
  e.texto_ = std::move(rama);
  return e;
}

VistaError VistaError::repo_ya_existe(const std::filesystem::path& dir) {
  VistaError e(Tipo::RepoYaExiste);
  e.texto_ = dir.string();
  return e;
}

VistaError VistaError::conflictos_sin_resolver(std::vector<std::string> rutas) {
  VistaError e(Tipo::ConflictosSinResolver);
  e.rutas_ = std::move(rutas);
  return e;
}

std::string mensaje(const VistaError& e) {
  switch (e.tipo_) {
    case VistaError::Tipo::Io: return "io: " + e.texto_;
    // The inner error is dereferenced unchecked: an error of this kind must carry store_.
    case VistaError::Tipo::Store: return "store: " + dorsk_store::error::mensaje(*e.store_);
    case VistaError::Tipo::KeypairFile: return "keypair file: " + dorsk_store::keypair_file::mensaje(*e.keypair_);
    case VistaError::Tipo::RamaSinCommits:
      return "la rama actual «" + e.texto_ + "» no tiene commits todavía — haz `dorsk commit` primero";
    case VistaError::Tipo::RepoYaExiste: return "el directorio del repo ya existe: " + e.texto_;
    case VistaError::Tipo::ConflictosSinResolver: {
      std::string lista;
      for (const std::string& r : e.rutas_) {
        // The comma goes in once the list has text, so a and b give "a, b".
        if (!lista.empty()) lista += ", ";
        lista += r;
      }
      return "quedan conflictos sin resolver en " + std::to_string(e.rutas_.size()) + ": " + lista +
             " — borrá el bloque que no va y volvé a intentar";
    }
  }
  return {};
}

}  // namespace dorsk_vista::error
