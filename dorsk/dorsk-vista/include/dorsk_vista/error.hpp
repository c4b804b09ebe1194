// The error of every view of the version repository; its display text is what the panel shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "dorsk_store/error.hpp"
#include "dorsk_store/keypair_file.hpp"

namespace dorsk_vista::error {

class VistaError {
 public:
  enum class Tipo {
    Io,                     // "io: " + the system's text (or a view's own not-found text)
    Store,                  // "store: " + the store's display
    KeypairFile,            // "keypair file: " + the key file's display
    RamaSinCommits,         // the current branch has no commit yet
    RepoYaExiste,           // `iniciar` on a directory that is not empty
    ConflictosSinResolver,  // files still holding conflict blocks
  };

  VistaError(dorsk_store::StoreError e) : tipo_(Tipo::Store), store_(std::move(e)) {}
  VistaError(dorsk_store::keypair_file::KeypairFileError e) : tipo_(Tipo::KeypairFile), keypair_(std::move(e)) {}
  static VistaError io(std::error_code codigo);
  // An `Io` error of the not-found kind whose text is `mensaje`.
  static VistaError no_existe(std::string mensaje);
  static VistaError rama_sin_commits(std::string rama);
  static VistaError repo_ya_existe(const std::filesystem::path& dir);
  static VistaError conflictos_sin_resolver(std::vector<std::string> rutas);

  Tipo tipo() const { return tipo_; }
  // For `Io`: the system's error (`std::errc::no_such_file_or_directory` for `no_existe`).
  std::error_code codigo() const { return codigo_; }
  const std::optional<dorsk_store::StoreError>& store() const { return store_; }
  // Another process holds the repository: a wait may end it, unlike every other failure.
  bool en_uso() const { return store_ && store_->tipo() == dorsk_store::StoreError::Tipo::EnUso; }
  const std::vector<std::string>& rutas() const { return rutas_; }

  friend std::string mensaje(const VistaError& e);

 private:
  explicit VistaError(Tipo tipo) : tipo_(tipo) {}

  Tipo tipo_;
  std::error_code codigo_;
  std::string texto_;  // Io's text, the branch, or the directory
  std::optional<dorsk_store::StoreError> store_;
  std::optional<dorsk_store::keypair_file::KeypairFileError> keypair_;
  std::vector<std::string> rutas_;
};

std::string mensaje(const VistaError& e);

}  // namespace dorsk_vista::error

namespace dorsk_vista {
using error::VistaError;
}
