/*
 * Builds the state that serves one version of the configuration, and holds the small shared pieces
 * used while serving: the ACME token table and the limit on requests in flight. `Estado::nuevo`
 * validates the configuration, reads the egress files into it, opens the logs and only then fills
 * in the rest, so a failure at any step returns messages and no state. What outlives a
 * configuration sits in `Comun`, which is made once by `Comun::nuevo` and passed to each new
 * state. The token table works under a mutex, the permits on an atomic counter.
 */
#include "keldo_red/estado.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "keldo_core/validar.hpp"

namespace keldo_red::estado {
namespace {

using keldo_core::modelo::Cliente;
using keldo_core::modelo::Config;

std::string_view recortar(std::string_view t) {
  const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!t.empty() && blanco(t.front())) t.remove_prefix(1);
  while (!t.empty() && blanco(t.back())) t.remove_suffix(1);
  return t;
}

// The error is a finished message with the path. `errno` is cleared first so that an old value is
// not reported; when opening sets none, ENOENT stands in.
base::Resultado<std::string, std::string> leer(const std::string& ruta) {
  errno = 0;
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return base::fallo("egress: " + ruta + ": " + std::strerror(errno != 0 ? errno : ENOENT));
  std::ostringstream s;
  // An empty file sets the fail bit on `s` alone, so it comes back as an empty text and not as an
  // error.
  s << f.rdbuf();
  if (f.bad()) return base::fallo("egress: " + ruta + ": " + std::strerror(errno != 0 ? errno : EIO));
  return s.str();
}

// Lines split at line feeds, a carriage return before one dropped; `cada` gets the number
// (from 1) and the text, and stops the reading with a message.
std::optional<std::string> por_lineas(std::string_view texto,
                                      const std::function<std::optional<std::string>(size_t, std::string_view)>& cada) {
  size_t numero = 0;
  while (!texto.empty()) {
    const size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    // Only a carriage return followed by a line feed goes: "a\r\nb\r" gives "a" and "b\r". A final
    // line feed adds no empty line.
    if (fin != std::string_view::npos && linea.ends_with('\r')) linea.remove_suffix(1);
    if (auto problema = cada(++numero, linea)) return problema;
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return std::nullopt;
}

// The egress clients with their networks files read and the users file's clients added.
std::optional<std::string> resolver_salida(keldo_core::modelo::Salida& salida) {
  // Built apart and moved into `salida` at the very end, so an error halfway leaves the clients as
  // they were.
  std::vector<Cliente> resueltos;
  for (Cliente c : salida.clients) {
    if (c.networks_file) {
      const std::string& ruta = *c.networks_file;
      auto texto = leer(ruta);
      if (!texto) return texto.error();
      auto problema = por_lineas(*texto, [&](size_t n, std::string_view linea) -> std::optional<std::string> {
        const std::string_view util = recortar(linea.substr(0, linea.find('#')));
        if (util.empty()) return std::nullopt;
        auto red = keldo_core::red::Red::from_str(util);
        if (!red) return "egress: " + ruta + ":" + std::to_string(n) + ": «" + std::string(util) + "» no es una red";
        // Added to the networks the client already had, so one with networks of its own stays even
        // if its file is empty.
        c.networks.push_back(*red);
        return std::nullopt;
      });
      if (problema) return problema;
      if (c.networks.empty()) continue;  // a file that names no network leaves the client out
    }
    resueltos.push_back(std::move(c));
  }
  if (salida.users_file) {
    const std::string& ruta = *salida.users_file;
    auto texto = leer(ruta);
    if (!texto) return texto.error();
    auto problema = por_lineas(*texto, [&](size_t n, std::string_view linea) -> std::optional<std::string> {
      const std::string_view util = recortar(linea);
      // Here "#" opens a comment only at the start of a line; further on it belongs to the user or
      // the hash.
      if (util.empty() || util.starts_with('#')) return std::nullopt;
      // The first colon splits, so "ana:x:y" is the user "ana" with the hash "x:y".
      const size_t dos_puntos = util.find(':');
      if (dos_puntos == std::string_view::npos)
        return "egress: " + ruta + ":" + std::to_string(n) + ": falta el «:» entre usuario y hash";
      std::string usuario(util.substr(0, dos_puntos));
      resueltos.push_back(Cliente{usuario, {}, std::pair{usuario, std::string(util.substr(dos_puntos + 1))}, {}});
      return std::nullopt;
    });
    if (problema) return problema;
  }
  salida.clients = std::move(resueltos);
  return std::nullopt;
}

}  // namespace

// A token set twice keeps the later authorization.
void FichasAcme::poner(std::string ficha, std::string autorizacion) {
  std::lock_guard l(cerrojo_);
  fichas_.insert_or_assign(std::move(ficha), std::move(autorizacion));
}

void FichasAcme::quitar(std::string_view ficha) {
  std::lock_guard l(cerrojo_);
  if (auto it = fichas_.find(std::string(ficha)); it != fichas_.end()) fichas_.erase(it);
}

// Returns a copy, made under the lock, so the caller's text stays valid if the token is removed or
// replaced meanwhile.
std::optional<std::string> FichasAcme::buscar(std::string_view ficha) const {
  std::lock_guard l(cerrojo_);
  auto it = fichas_.find(std::string(ficha));
  if (it == fichas_.end()) return std::nullopt;
  return it->second;
}

// Takes a permit without waiting, or none when all are out. A plain decrement at 0 would wrap
// around to 4294967295; the exchange lowers the count only if it is still the value read, and on
// failure reloads `libres` and tries again. The permit shares ownership of this object, which must
// therefore live in a shared_ptr.
std::optional<Permisos::Permiso> Permisos::tomar() {
  uint32_t libres = libres_.load();
  while (libres > 0)
    if (libres_.compare_exchange_weak(libres, libres - 1)) return Permiso(shared_from_this());
  return std::nullopt;
}

// The pool is made first because the compressor takes a reference to it. With 8 threads
// compression gets 4; with 1, the division gives 0 and the maximum raises it to 1.
std::shared_ptr<Comun> Comun::nuevo(unsigned hilos) {
  auto c = std::make_shared<Comun>();
  c->piscina = std::make_shared<Piscina>(hilos);
  // Compression never takes more than half the pool: file reads that wait for the disk run there too.
  c->al_vuelo = std::make_shared<archivos::AlVuelo>(*c->piscina, std::max(1u, hilos / 2));
  return c;
}

// `anterior` may be null, as there is no earlier state at the first start. Validation and log
// errors come back all together, egress errors one at a time.
base::Resultado<Estado, std::vector<std::string>> Estado::nuevo(const Config& config, uint64_t version,
                                                                std::shared_ptr<Comun> comun,
                                                                const Estado* anterior) {
  auto validada = keldo_core::validar::validar(config);
  if (!validada) {
    std::vector<std::string> mensajes;
    for (const auto& e : validada.error()) mensajes.push_back(keldo_core::validar::mensaje(e));
    return base::fallo(std::move(mensajes));
  }
  Config listo = std::move(*validada);
  if (listo.egress) {
    if (auto problema = resolver_salida(*listo.egress)) return base::fallo(std::vector{*problema});
    // Checked before any log is opened, so a wrong name costs no file work.
    if (const auto& log = listo.egress->log) {
      const bool declarado =
          std::any_of(listo.logs.begin(), listo.logs.end(), [&](const auto& r) { return r.name == *log; });
      if (!declarado) return base::fallo(std::vector<std::string>{"egress: log «" + *log + "» no está en logs"});
    }
  }
  Estado e;
  std::vector<std::string> problemas;
  for (const auto& r : listo.logs) {
    // Stays null when there is no earlier state or it had no log of this name.
    const acceso::Escritor* previo = nullptr;
    if (anterior)
      if (auto it = anterior->escritores.find(r.name); it != anterior->escritores.end()) previo = &it->second;
    // The casts carry the numbers of the configuration's enums across, so both sides must keep the
    // same numbering.
    auto escritor = comun->registros.abrir(
        acceso::Ajustes{r.name, r.file, static_cast<acceso::Privacidad>(r.ip), r.roll_mb, r.roll_keep,
                        r.roll_keep_days, static_cast<acceso::Formato>(r.format)},
        previo);
    if (!escritor) {
      problemas.push_back("registro " + r.name + ": no se puede abrir " + r.file + ": " +
                          std::strerror(escritor.error().codigo));
      // Goes on to the next log, so that one attempt reports every file that cannot be opened.
      continue;
    }
    e.escritores.insert_or_assign(r.name, std::move(*escritor));
  }
  if (!problemas.empty()) return base::fallo(std::move(problemas));
  e.arboles = comun->arboles;
  // With a limit of 0 no counter is made. This reads `listo`, so it must stay ahead of the move
  // below; likewise `arboles` is taken before `comun` is moved.
  if (listo.limits.max_inflight > 0) e.permisos = std::make_shared<Permisos>(listo.limits.max_inflight);
  e.config = std::move(listo);
  e.comun = std::move(comun);
  e.version = version;
  return e;
}

}  // namespace keldo_red::estado
