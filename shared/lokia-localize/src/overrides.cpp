/*
 * Keeps replacement message texts per locale in the process-wide state and fills them from `.ftl`
 * files. A load walks one directory, takes the locale from each file name, reads the file and
 * hands its text to register_override, which validates the locale and appends the text under the
 * key chosen by clave_de. Registering also empties the cached bundles, so the new text takes part
 * in later lookups. Two locks are used: the state's own for texts and bundles, and a separate one
 * for the configurable system directory.
 */
#include "lokia_localize/overrides.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <optional>

#include "avisos.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "catalogos.hpp"
#include "estado.hpp"
#include "idioma.hpp"

namespace lokia_localize {
namespace {

namespace fs = std::filesystem;

// Guards only the path below, so changing the directory never waits for the localization state's
// lock.
std::mutex cerrojo_directorio;
// The reference outlives the lock, so callers must hold cerrojo_directorio for as long as they use
// it.
fs::path& directorio_sistema() {
  static fs::path d = "/etc/nubra/locales";
  return d;
}

// The key an override text is stored under: a built-in code as written; another code of a
// built-in language (compared case-sensitively) goes to that language's built-in locale.
std::string clave_de(std::string_view locale) {
  const auto catalogos = catalogos_incorporados();
  for (const CatalogoIncorporado& c : catalogos)
    if (c.locale == locale) return std::string(locale);
  // Without a separator find_first_of gives npos and the whole code is the language. "es_AR" and
  // "es" both yield "es", which the loop below turns into "es-PE".
  const std::string_view idioma = locale.substr(0, locale.find_first_of("-_"));
  for (const CatalogoIncorporado& c : catalogos)
    if (c.locale.substr(0, c.locale.find('-')) == idioma) return std::string(c.locale);
  // A language with no built-in catalog, such as "fr", keeps its own code as key instead of being
  // refused.
  return std::string(locale);
}

std::optional<fs::path> directorio_usuario() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and the search goes on with HOME, so the result never
  // hangs on the working directory through this variable.
  if (xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "nubra/locales";
  const char* home = std::getenv("HOME");
  std::string casa = home ? home : "";
  if (casa.empty()) {
    struct passwd pw {};
    struct passwd* hallado = nullptr;
    char buf[4096];
    // pw_dir points into buf, so it is copied into casa before buf goes out of scope. An entry
    // that does not fit makes the call fail and leaves casa empty.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &hallado) == 0 && hallado && pw.pw_dir) casa = pw.pw_dir;
  }
  if (casa.empty()) return std::nullopt;
  return fs::path(casa) / ".config/nubra/locales";
}

// Reads a whole regular file; on failure, why. Other kinds of file (a directory, a FIFO
// that would block) are refused rather than read.
base::Resultado<std::string, std::string> leer(const fs::path& ruta) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type is then checked
  // on the open descriptor, so the file examined is the file read.
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valido()) return base::fallo(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fallo(std::string(std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return base::fallo(std::string(std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return base::fallo(std::string("no es un archivo regular"));
  std::string texto;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(std::string(std::strerror(errno)));
    if (n == 0) break;
    texto.append(buf, static_cast<std::size_t>(n));
  }
  // Checked once over the whole text, because a multi-byte character can be split between two
  // reads.
  if (!base::utf8_valido(texto)) return base::fallo(std::string("el contenido no es UTF-8 válido"));
  return texto;
}

}  // namespace

// The text is stored without being parsed, so success here says only that the locale code was
// accepted.
base::Resultado<void, LocalizeError> register_override(std::string_view locale, std::string_view text) {
  if (auto idioma = analizar_idioma(locale); !idioma)
    return base::fallo(LocalizeError{LocalizeError::Caso::InvalidLocale, std::string(locale), idioma.error()});
  std::string clave = clave_de(locale);
  detalle::Estado& e = detalle::estado();
  // One exclusive lock covers both the append and the clearing of the bundles, so no holder of
  // this lock sees the new text beside bundles built without it.
  std::unique_lock l(e.cerrojo);
  auto it = std::find_if(e.overrides.begin(), e.overrides.end(), [&](const auto& par) { return par.first == clave; });
  if (it == e.overrides.end()) it = e.overrides.insert(e.overrides.end(), {std::move(clave), {}});
  // Texts for one key pile up in the order of registration; an earlier one is not replaced here.
  it->second.emplace_back(text);
  // Every bundle is rebuilt on next use, the current locale's included: the locale the
  // user chose stays current.
  e.bundles.clear();
  return {};
}

// Returns how many files were registered. A directory that is missing or cannot be opened counts
// as zero and gives no warning.
std::size_t load_overrides_from_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::size_t cuenta = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path ruta = it->path();
    const std::string extension = ruta.extension().string();
    const std::string locale = ruta.stem().string();
    // Names that don't fit are passed over silently, while a file that fits but can't be read or
    // registered gets a warning and the scan goes on.
    if (extension != ".ftl" || locale.empty() || !base::utf8_valido(locale)) continue;
    auto texto = leer(ruta);
    if (!texto) {
      avisar({"no se pudo leer override '" + ruta.string() + "'", "e", {texto.error()}});
      continue;
    }
    if (auto r = register_override(locale, *texto); r)
      ++cuenta;
    else
      avisar({"override '" + ruta.string() + "' inválido", "e", {mensaje(r.error())}});
  }
  return cuenta;
}

std::size_t load_system_overrides() {
  std::size_t cuenta = load_overrides_from_dir(system_overrides_dir());
  // The user's directory comes second, so its texts follow the system's in the list of a shared
  // locale.
  if (const auto usuario = directorio_usuario()) cuenta += load_overrides_from_dir(*usuario);
  return cuenta;
}

void set_system_overrides_dir(fs::path dir) {
  std::lock_guard l(cerrojo_directorio);
  directorio_sistema() = std::move(dir);
}

// Returns a copy made under the lock, so a load can walk the directory while another thread sets a
// new one.
fs::path system_overrides_dir() {
  std::lock_guard l(cerrojo_directorio);
  return directorio_sistema();
}

}  // namespace lokia_localize
