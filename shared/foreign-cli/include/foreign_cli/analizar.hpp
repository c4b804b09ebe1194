// Parsing the process arguments against a finished definition (see `construir`). Success is a
// tree of matches, one level per command, with defaults filled in; failure is a `ErrorUso`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "foreign_cli/comando.hpp"
#include "foreign_cli/error.hpp"

namespace foreign_cli {

class Coincidencias {
 public:
  // Values of `id` in command-line order (the default when absent); empty for flags.
  const std::vector<std::string>& valores(std::string_view id) const;
  std::optional<std::string> valor(std::string_view id) const;
  std::optional<std::uint64_t> numero(std::string_view id) const;
  // The first value, or the empty text / empty path when there is none.
  std::string texto(std::string_view id) const { return valor(id).value_or(""); }
  std::filesystem::path ruta(std::string_view id) const { return texto(id); }
  std::optional<std::filesystem::path> ruta_opcional(std::string_view id) const {
    auto v = valor(id);
    return v ? std::optional<std::filesystem::path>(*v) : std::nullopt;
  }
  // True when given on the command line (a default does not count).
  bool presente(std::string_view id) const;
  bool bandera(std::string_view id) const { return presente(id); }

  // The matched subcommand's name (its main name, never an alias) and its matches.
  const std::string* subcomando() const { return sub_ ? &sub_->first : nullptr; }
  const Coincidencias* sub() const { return sub_ ? sub_->second.get() : nullptr; }

 private:
  friend class Analizador;
  std::map<std::string, std::vector<std::string>, std::less<>> valores_;
  std::map<std::string, bool, std::less<>> dados_;
  std::unique_ptr<std::pair<std::string, std::unique_ptr<Coincidencias>>> sub_;
};

// `argv[0]` is the program path; its file name is the name shown in usage lines.
base::Resultado<Coincidencias, ErrorUso> analizar(const Comando& raiz, const std::vector<std::string>& argv);

}  // namespace foreign_cli
