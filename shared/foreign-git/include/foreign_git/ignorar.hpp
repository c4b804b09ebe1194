// Whether a path inside a working folder is ignored by the folder's ".gitignore" files (the
// root's and one in each directory on the way to the path), in their pattern language. No
// other exclude file is read and no name is ignored by default. A deeper file decides before a
// shallower one, the last matching line of a file wins, and a path inside an ignored
// directory is ignored whatever any rule says.
//
// A reader serves one walk over one folder: each ".gitignore" is read at most once and each
// directory judged once, so later edits to the files are not seen. Its caches change during
// queries, so one thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/texto_hash.hpp"

namespace foreign_git::ignorar {

struct Reglas;

class Ignorados {
 public:
  // Gives the ".gitignore" text of a directory (relative to the root, "" for the root itself),
  // or nothing when it has none.
  using Lector = std::function<std::optional<std::string>(std::string_view directorio)>;

  // Reads "<raiz>/.gitignore" and "<raiz>/<directorio>/.gitignore" as UTF-8; a missing,
  // unreadable or non-UTF-8 file counts as a file without rules. Nothing is read yet.
  static Ignorados en(const std::filesystem::path& raiz);

  explicit Ignorados(Lector lector);

  // Whether `ruta` ("/"-separated, relative to the root; leading and trailing "/" ignored) is
  // ignored; `es_dir` tells whether it names a directory. Never fails.
  bool ignorado(std::string_view ruta, bool es_dir);

 private:
  bool directorio_ignorado(std::string_view directorio);
  bool decide_propia(std::string_view ruta, bool es_dir);
  std::size_t con_reglas(std::string_view directorio);
  const Reglas& reglas_de(std::string_view directorio);

  Lector lector_;
  base::MapaTexto<std::shared_ptr<const Reglas>> reglas_;  // also directories without a file
  base::MapaTexto<bool> directorios_;                      // directories judged: ignored or not
  base::MapaTexto<std::size_t> con_reglas_;                // directory -> length of the nearest with rules
};

}  // namespace foreign_git::ignorar
