// A book of pet names: one person's own short names for the identities they meet, unique in
// both directions (a name names one identity, an identity has at most one name). Entries are
// kept in the order of the names' bytes. A book belongs to one caller at a time.
//
// Compact binary form: the entry count, then per entry in name order the name as text and the
// identity's 32 bytes raw.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/binario.hpp"
#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "sorva_core/identity.hpp"

namespace sorva_petnames {

using sorva_core::identity::IdentityId;

// Why `nombrar` refused; the book is left as it was.
struct ErrorNombrar {
  enum class Tipo {
    NameTaken,     // another identity holds the name: `titular`
    NombreNoUtf8,  // names are stored as UTF-8 text
  };
  Tipo tipo;
  IdentityId titular{};
};

std::string mensaje(const ErrorNombrar& e);

// Why a stored book could not be read.
struct ErrorLectura {
  enum class Tipo {
    Binario,            // truncated or malformed bytes: `binario`
    Desordenado,        // names not in strictly increasing byte order (or repeated)
    IdentidadRepetida,  // one identity under two names
  };
  Tipo tipo;
  base::binario::ErrorBinario binario{};
};

std::string mensaje(const ErrorLectura& e);

class Libreta {
 public:
  // Names `id` as `nombre`, replacing the name `id` had; naming it again as it is named
  // changes nothing.
  base::Resultado<void, ErrorNombrar> nombrar(std::string nombre, const IdentityId& id);

  // The identity's name, a view into the book valid until the book changes. Linear in the
  // number of names, which stays small: they are names one person gave.
  std::optional<std::string_view> nombre_de(const IdentityId& id) const;

  const std::map<std::string, IdentityId>& entradas() const { return entradas_; }

  void escribir(base::binario::Escritor& e) const;
  static base::Resultado<Libreta, ErrorLectura> leer(base::binario::Lector& l);

 private:
  // std::string compares like memcmp, so this is byte order, shorter first on a common prefix.
  std::map<std::string, IdentityId> entradas_;
};

}  // namespace sorva_petnames
