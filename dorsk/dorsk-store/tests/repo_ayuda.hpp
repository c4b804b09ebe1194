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

namespace dorsk_store::prueba_repo {

// Runs `f` on a new repository in each layout, named for the failure messages.
template <class F>
void en_cada_disposicion(F&& f) {
  for (const char* backend : {"packs", "old"}) {
    SCOPED_TRACE(backend);
    Entorno e("DORSK_STORE_BACKEND", std::string(backend));
    base::prueba::CarpetaTemporal t;
    f(t.ruta() / "r");
  }
}

// Flips the byte in the middle of the only place `marca` occurs in any file under `dir`; false
// when it occurs nowhere or more than once.
inline bool voltear_dentro_de(const std::filesystem::path& dir, std::string_view marca) {
  std::optional<std::pair<std::filesystem::path, std::size_t>> sitio;
  int vistos = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string todo = base::prueba::leer_todo(e.path());
    for (auto p = todo.find(marca); p != std::string::npos; p = todo.find(marca, p + 1)) {
      ++vistos;
      sitio.emplace(e.path(), p + marca.size() / 2);
    }
  }
  if (vistos != 1) return false;
  std::string todo = base::prueba::leer_todo(sitio->first);
  todo[sitio->second] = static_cast<char>(todo[sitio->second] ^ 0x01);
  base::prueba::escribir(sitio->first, todo);
  return true;
}

}  // namespace dorsk_store::prueba_repo
