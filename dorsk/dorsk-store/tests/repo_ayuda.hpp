// What the repository tests share: an environment variable set for one scope, an opened
// repository, and signed commits made by a fixed key.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/prueba.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_store/repo.hpp"

namespace dorsk_store::prueba_repo {

// Sets (or unsets, with none) a variable until the end of the scope.
class Entorno {
 public:
  Entorno(const char* nombre, std::optional<std::string> valor) : nombre_(nombre) {
    if (const char* v = std::getenv(nombre)) antes_ = v;
    if (valor) {
      ::setenv(nombre, valor->c_str(), 1);
    } else {
      ::unsetenv(nombre);
    }
  }
  ~Entorno() {
    if (antes_) {
      ::setenv(nombre_, antes_->c_str(), 1);
    } else {
      ::unsetenv(nombre_);
    }
  }

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

inline repo::PersistentRepo abrir(const std::filesystem::path& dir) {
  auto r = repo::PersistentRepo::open(dir);
  if (!r) ADD_FAILURE() << mensaje(r.error());
  if (!r) std::abort();
  return std::move(r).valor();
}

inline const dorsk_core::identity::Keypair& clave_fija() {
  static const dorsk_core::identity::Keypair par = dorsk_core::identity::Keypair::from_seed({7});
  return par;
}

inline format::cable::Id id_de(std::string_view t) { return format::cable::hash(base::vista(t)); }

// A commit of `arbol` after `padres`, sealed by `clave_fija`.
inline dorsk_commit::commit::CommitFirmado commit(std::vector<format::cable::Id> padres, std::string_view arbol,
                                                  std::uint64_t tiempo = 1) {
  auto c = dorsk_commit::commit::Commit::nuevo(clave_fija().clave_publica(), std::move(padres), id_de(arbol), "m",
                                               tiempo);
  const auto id = c.id();
  return {std::move(c), format::firma::SelloAutor(clave_fija().sign(id))};
}

}  // namespace dorsk_store::prueba_repo
