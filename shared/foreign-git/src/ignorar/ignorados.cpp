#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "foreign_git/ignorar.hpp"
#include "ignorar/reglas.hpp"

namespace foreign_git::ignorar {
namespace {

std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  // Only a regular file has rules: opening a pipe named ".gitignore" must not wait for a writer.
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valido()) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string texto;
  char bloque[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), bloque, sizeof bloque);
    if (n < 0) return std::nullopt;  // also a directory named ".gitignore"
    if (n == 0) break;
    texto.append(bloque, static_cast<std::size_t>(n));
  }
  if (!base::utf8_valido(texto)) return std::nullopt;
  return texto;
}

std::string_view sin_barras(std::string_view ruta) {
  while (ruta.starts_with('/')) ruta.remove_prefix(1);
  while (ruta.ends_with('/')) ruta.remove_suffix(1);
  return ruta;
}

}  // namespace

Ignorados Ignorados::en(const std::filesystem::path& raiz) {
  return Ignorados([raiz](std::string_view directorio) {
    return leer_archivo((directorio.empty() ? raiz : raiz / directorio) / ".gitignore");
  });
}

Ignorados::Ignorados(Lector lector) : lector_(std::move(lector)) {}

bool Ignorados::ignorado(std::string_view ruta, bool es_dir) {
  ruta = sin_barras(ruta);
  if (const std::size_t barra = ruta.rfind('/'); barra != std::string_view::npos) {
    if (directorio_ignorado(ruta.substr(0, barra))) return true;
  }
  return decide_propia(ruta, es_dir);
}

// Judges `directorio` and every ancestor not judged yet, shallowest first, so that a walk
// judges each directory once. Iterative: the depth of a path given by a caller is unbounded.
bool Ignorados::directorio_ignorado(std::string_view directorio) {
  std::vector<std::string_view> pendientes;  // deepest first
  bool ancestro_ignorado = false;
  for (std::string_view actual = directorio;;) {
    if (const auto it = directorios_.find(actual); it != directorios_.end()) {
      ancestro_ignorado = it->second;
      break;
    }
    pendientes.push_back(actual);
    const std::size_t barra = actual.rfind('/');
    if (barra == std::string_view::npos) break;
    actual = actual.substr(0, barra);
  }
  for (auto it = pendientes.rbegin(); it != pendientes.rend(); ++it) {
    // Below an ignored directory every directory is ignored, without consulting rules.
    ancestro_ignorado = ancestro_ignorado || decide_propia(*it, true);
    directorios_.emplace(std::string(*it), ancestro_ignorado);
  }
  return ancestro_ignorado;
}

// The path's own verdict: each directory above it that has rules, deepest first, until one has
// an opinion. Directories without rules are skipped through `con_reglas`, so a deep path costs
// as many lookups as it has rule files above it, not one per level.
bool Ignorados::decide_propia(std::string_view ruta, bool es_dir) {
  const std::size_t barra = ruta.rfind('/');
  std::string_view directorio = barra == std::string_view::npos ? std::string_view{} : ruta.substr(0, barra);
  for (;;) {
    const std::size_t largo = con_reglas(directorio);
    if (largo == std::string_view::npos) return false;
    const std::string_view resto = largo == 0 ? ruta : ruta.substr(largo + 1);
    const Veredicto v = reglas_de(ruta.substr(0, largo)).decide(resto, es_dir);
    if (v != Veredicto::SinOpinion) return v == Veredicto::Ignora;
    if (largo == 0) return false;
    const std::size_t arriba = ruta.rfind('/', largo - 1);
    directorio = arriba == std::string_view::npos ? std::string_view{} : ruta.substr(0, arriba);
  }
}

// The length of the deepest directory at or above `directorio` whose file has rules (0 for the
// root), npos when none has. Each directory is asked once, shallowest first; iterative.
std::size_t Ignorados::con_reglas(std::string_view directorio) {
  std::vector<std::string_view> pendientes;  // deepest first
  std::size_t heredado = std::string_view::npos;
  for (std::string_view actual = directorio;;) {
    if (const auto it = con_reglas_.find(actual); it != con_reglas_.end()) {
      heredado = it->second;
      break;
    }
    pendientes.push_back(actual);
    if (actual.empty()) break;
    const std::size_t barra = actual.rfind('/');
    actual = barra == std::string_view::npos ? std::string_view{} : actual.substr(0, barra);
  }
  for (auto it = pendientes.rbegin(); it != pendientes.rend(); ++it) {
    if (!reglas_de(*it).lista.empty()) heredado = it->size();
    con_reglas_.emplace(std::string(*it), heredado);
  }
  return heredado;
}

const Reglas& Ignorados::reglas_de(std::string_view directorio) {
  if (const auto it = reglas_.find(directorio); it != reglas_.end()) return *it->second;
  const std::optional<std::string> texto = lector_(directorio);
  auto reglas = std::make_shared<const Reglas>(texto ? Reglas::leer(*texto) : Reglas{});
  return *reglas_.emplace(std::string(directorio), std::move(reglas)).first->second;
}

}  // namespace foreign_git::ignorar
