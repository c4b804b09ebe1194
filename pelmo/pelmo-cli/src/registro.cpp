// The install record and the removal that walks it back.
#include "registro.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/archivo.hpp"
#include "borrado.hpp"
#include "lineas.hpp"
#include "pelmo_cli/consola.hpp"

namespace pelmo::servidor {

namespace {

// These four lists mirror what the installer records. A new user, unit, folder or file there needs
// its name here too, or removal skips it with a notice.
constexpr std::string_view kUsuarios[] = {"keldo", "pelmo"};
constexpr std::string_view kUnidades[] = {"keldo.service", "pelmo-panel.service"};
constexpr std::string_view kCarpetas[] = {"/var/lib/keldo", "/var/log/keldo", "/var/lib/pelmo", "/etc/keldo"};
constexpr std::string_view kArchivos[] = {"/var/lib/pelmo/site.key", "/var/lib/pelmo/mail.secrets",
                                          "/etc/keldo/keldo.conf", "/etc/systemd/system/keldo.service",
                                          "/etc/systemd/system/pelmo-panel.service"};

template <std::size_t N>
bool en(const std::string_view (&lista)[N], std::string_view valor) {
  return std::find(std::begin(lista), std::end(lista), valor) != std::end(lista);
}

// One plain file name (no folder, not "." or "..") after `prefijo`, ending in `sufijo`.
bool nombre_bajo(std::string_view valor, std::string_view prefijo, std::string_view sufijo) {
  if (!valor.starts_with(prefijo) || !valor.ends_with(sufijo)) return false;
  const std::string_view nombre = valor.substr(prefijo.size());
  // The name still carries its suffix here, so it must be longer than it: "a.secrets" passes and a
  // bare ".secrets" does not. With an empty suffix this refuses an empty name.
  if (nombre.size() <= sufijo.size() || nombre.find('/') != std::string_view::npos) return false;
  // Matters when the suffix is empty: "/usr/local/bin/.." has no further slash and would pass
  // otherwise.
  return nombre != "." && nombre != "..";
}

void avisar(std::string_view texto) { consola::error("  ⚠ " + std::string(texto) + "\n"); }

// Runs an undo command; when it fails and `queda` says its target is still there, says so.
template <class Queda>
void deshacer(const std::vector<std::string>& orden, Queda queda) {
  if (auto r = correr(orden); !r && queda()) avisar(r.error());
}

void borrar(const std::string& ruta, bool arbol) {
  auto r = arbol ? borrar_arbol(ruta) : borrar_archivo(ruta);
  // A path that is already gone is no failure, so a removal can be run over a partly removed
  // install.
  if (!r && existe(ruta)) avisar(ruta + ": " + std::strerror(r.error()));
}

}  // namespace

// Rewrites the whole record after each entry, so an install cut short still leaves a list of what
// it had done. Without a file the entries stay in memory.
void Hecho::anotar(std::string_view tipo, std::string_view valor) {
  entradas_.push_back({std::string(tipo), std::string(valor)});
  // Kept on disk as it grows; the installer's last write reports a failure.
  if (archivo_) (void)base::reemplazar_archivo(*archivo_, texto(), 0644);
}

std::string Hecho::texto() const {
  std::string t;
  for (const Entrada& e : entradas_) t += e.tipo + "\t" + e.valor + "\n";
  return t;
}

std::vector<Hecho::Entrada> Hecho::leer(std::string_view texto) {
  std::vector<Entrada> entradas;
  for (const std::string_view linea : lineas(texto)) {
    // Splits at the first tab, so a value may hold tabs itself; a line without one is dropped.
    const std::size_t tab = linea.find('\t');
    if (tab == std::string_view::npos) continue;
    entradas.push_back({std::string(linea.substr(0, tab)), std::string(linea.substr(tab + 1))});
  }
  return entradas;
}

// Exact names only, apart from programs and function secrets, whose names vary. An unknown kind is
// refused.
bool del_instalador(const Hecho::Entrada& e) {
  if (e.tipo == "user") return en(kUsuarios, e.valor);
  if (e.tipo == "unit") return en(kUnidades, e.valor);
  if (e.tipo == "dir") return en(kCarpetas, e.valor);
  if (e.tipo == "file")
    return en(kArchivos, e.valor) || nombre_bajo(e.valor, "/usr/local/bin/", "") ||
           nombre_bajo(e.valor, "/var/lib/keldo/functions/", ".secrets");
  return false;
}

Resultado desinstalar(bool purga) {
  if (!es_root()) return base::fallo(ta("pelmo-srv-not-root"));
  auto leido = base::leer_archivo(kRegistro);
  if (!leido) {
    consola::hecho(ta("pelmo-srv-nothing", {{"path", kRegistro}}));
    return {};
  }
  const std::vector<Hecho::Entrada> entradas = Hecho::leer(std::string(base::como_texto(*leido)));

  std::vector<std::string> guardadas;
  // Walks backwards because later steps rest on earlier ones: units are stopped before their files
  // go, and folders are handled before the users that own them.
  for (auto e = entradas.rbegin(); e != entradas.rend(); ++e) {
    if (!del_instalador(*e)) {
      avisar(ta("pelmo-srv-skipped", {{"kind", e->tipo}, {"value", e->valor}}));
      continue;
    }
    const std::string& v = e->valor;
    if (e->tipo == "dir") {
      // Data and log folders survive unless a purge is asked for; the configuration folder goes
      // either way.
      if (purga || v == "/etc/keldo")
        borrar(v, true);
      else
        guardadas.push_back(v);
    } else if (e->tipo == "unit") {
      // There is no cheap test of whether the unit is still active, so a failure is always shown.
      deshacer({"systemctl", "disable", "--now", v}, [] { return true; });
    } else if (e->tipo == "file") {
      borrar(v, false);
    } else if (e->tipo == "user" && purga) {
      deshacer({"userdel", v}, [&v] { return ::getpwnam(v.c_str()) != nullptr; });
      // userdel may already have removed the group of the same name; the lookup keeps that case
      // quiet.
      deshacer({"groupdel", v}, [&v] { return ::getgrnam(v.c_str()) != nullptr; });
    }
  }
  (void)correr({"systemctl", "daemon-reload"});
  ::unlink(kRegistro);
  ::rmdir("/etc/pelmo");

  consola::hecho(ta("pelmo-srv-removed", {{"n", std::to_string(entradas.size())}}));
  if (!guardadas.empty()) {
    std::string lista;
    for (const std::string& g : guardadas) lista += (lista.empty() ? "" : ", ") + g;
    consola::hecho(ta("pelmo-srv-kept", {{"list", lista}}));
  }
  return {};
}

}  // namespace pelmo::servidor
