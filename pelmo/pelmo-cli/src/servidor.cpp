// The installer: its checks, then its steps in order, each noted in the record once done.
#include "pelmo_cli/servidor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "borrado.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_core/modelo.hpp"
#include "lineas.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/publicar.hpp"
#include "pelmo_cli/sitio.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_publicar/paquete.hpp"

namespace pelmo::servidor {

namespace fs = std::filesystem;

namespace {

// registro.cpp spells out these same paths to decide what it may remove; change them in both
// places.
constexpr const char* kBinarios = "/usr/local/bin";
constexpr const char* kFunciones = "/var/lib/keldo/functions";
constexpr const char* kSitio = "/var/lib/pelmo/site";
constexpr const char* kConfig = "/etc/keldo/keldo.conf";

std::string sistema(int codigo) { return std::strerror(codigo); }

std::string unir(const std::vector<std::string>& partes) {
  std::string s;
  for (const std::string& p : partes) s += (s.empty() ? "" : ", ") + p;
  return s;
}

// The folder of the running program.
base::Resultado<fs::path, std::string> carpeta_propia() {
  std::error_code ec;
  // The kernel's link gives the real location whatever the program was called as and from
  // whichever folder.
  const fs::path propio = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fallo(ec.message());
  if (!propio.has_parent_path()) return base::fallo(std::string("?"));
  return propio.parent_path();
}

// Bytes from the random device; an early end is an error too.
base::Resultado<void, std::string> azar(std::span<std::uint8_t> destino) {
  base::Descriptor fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(sistema(errno));
  std::size_t hecho = 0;
  // A read may return fewer bytes than asked, so it goes on from where it stopped. Reaching the
  // end early must fail: the rest of the buffer would otherwise pass for random bytes.
  while (hecho < destino.size()) {
    const ssize_t n = ::read(fd.get(), destino.data() + hecho, destino.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(sistema(errno));
    if (n == 0) return base::fallo(std::string("failed to fill whole buffer"));
    hecho += static_cast<std::size_t>(n);
  }
  return {};
}

// Whether a "key = value" line gives `clave` a value (both trimmed; a "#" stays in the key).
bool tiene_valor(std::string_view texto, std::string_view clave) {
  for (const std::string_view linea : lineas(texto)) {
    const std::size_t igual = linea.find('=');
    if (igual == std::string_view::npos) continue;
    // An empty value does not end the search: after "MAIL_FROM =" a later line with a value still
    // counts.
    if (base::recortar_espacios(linea.substr(0, igual)) == clave &&
        !base::recortar_espacios(linea.substr(igual + 1)).empty())
      return true;
  }
  return false;
}

// Used for failures after the record exists, when the machine may already be changed and the user
// has to be told so.
std::string mitad(std::string error) { return error + "\n" + lokia_localize::t("pelmo-srv-half"); }

// An account that exists already stops the install. Taking it over would put it in the record, and
// a purge would then delete a user this program did not make.
Resultado usuarios_del_sistema(Hecho& hecho) {
  for (std::string_view usuario : {"keldo", "pelmo"}) {
    const std::string u(usuario);
    if (correr({"id", u})) return base::fallo(ta("pelmo-srv-user-exists", {{"user", u}}));
    const std::string casa = "/var/lib/" + u;
    if (auto r =
            correr({"useradd", "--system", "--no-create-home", "--home-dir", casa, "--shell", "/usr/sbin/nologin", u});
        !r)
      return base::fallo(std::move(r).error());
    hecho.anotar("user", u);
  }
  consola::hecho(lokia_localize::t("pelmo-srv-users"));
  return {};
}

// Refuses a taken name before calling install, which would overwrite it. Each copy is recorded at
// once, so a failure on the third program still leaves the first two listed for removal.
Resultado copiar_programas(const std::vector<Ruta>& programas, Hecho& hecho) {
  std::vector<std::string> nombres;
  for (const Ruta& p : programas) {
    const std::string nombre = base::utf8_reparado(p.filename().string());
    const std::string destino = std::string(kBinarios) + "/" + nombre;
    if (existe(destino)) return base::fallo(ta("pelmo-srv-exists", {{"path", destino}}));
    if (auto r = correr({"install", "-m", "0755", p.string(), destino}); !r) return base::fallo(std::move(r).error());
    hecho.anotar("file", destino);
    nombres.push_back(nombre);
  }
  consola::hecho(ta("pelmo-srv-programs", {{"dir", kBinarios}, {"list", unir(nombres)}}));
  return {};
}

// Puts each module beside a .secrets file of the same name. Only the .secrets files are recorded
// one by one; the modules lie under /var/lib/keldo, whose own entry covers them.
Resultado modulos(const std::vector<Funcion>& funciones, const std::optional<std::string>& secretos, Hecho& hecho) {
  std::error_code ec;
  fs::create_directories(kFunciones, ec);
  if (ec) return base::fallo(std::string(kFunciones) + ": " + ec.message());
  std::vector<std::string> nombres;
  for (const Funcion& f : funciones) {
    const std::string base_nombre = std::string(kFunciones) + "/" + f.nombre;
    if (auto r = correr({"install", "-m", "0644", f.ruta.string(), base_nombre + ".wasm"}); !r)
      return base::fallo(std::move(r).error());
    // The file is made even without mail settings, holding just a comment line, so there is a
    // place to fill them in later. Given secrets are copied whole to every function.
    const std::string contenido =
        secretos ? *secretos : std::string("# RESEND_API_KEY=… y MAIL_FROM=…: sin esto, la función no manda correos\n");
    if (auto r = escribir(base_nombre + ".secrets", contenido, 0600, hecho); !r) return r;
    nombres.push_back(f.nombre);
  }
  consola::hecho(ta("pelmo-srv-functions", {{"dir", kFunciones}, {"list", unir(nombres)}}));
  if (!secretos) consola::hecho(lokia_localize::t("pelmo-srv-no-mail"));
  return {};
}

Resultado sitio(const Pedido& pedido, bool boletin) {
  if (auto r = andamio::crear(kSitio); !r) return r;
  const fs::path archivo = fs::path(kSitio) / "pelmo.toml";
  auto texto = base::leer_archivo(archivo);
  if (!texto) return base::fallo(sistema(texto.error().codigo));
  std::string t(base::como_texto(*texto));
  std::string nueva = "url = \"https://" + pedido.domain + "\"";
  if (boletin) nueva += "\nnewsletter = true";
  if (const std::size_t k = t.find(andamio::kLineaUrl); k != std::string::npos)
    t.replace(k, andamio::kLineaUrl.size(), nueva);
  if (auto r = base::reemplazar_archivo(archivo, t); !r) return base::fallo(sistema(r.error().codigo));
  return {};
}

// Writes straight into the store folder, since at this point of the install no service is running
// yet to receive a publication. Returns the number of entries in the package.
base::Resultado<std::size_t, std::string> primera_publicacion(const keldo_arbol::manifiesto::Semilla& semilla) {
  auto salida = construir_y_mostrar(kSitio, false);
  if (!salida) return base::fallo(std::move(salida).error());
  auto paquete = pelmo_publicar::paquete("site", *salida);
  if (!paquete) return base::fallo(base::mensaje(paquete.error()));
  if (auto r = pelmo_publicar::publicar_en_almacen("/var/lib/keldo/store", *paquete, semilla, "pelmo server install"); !r)
    return base::fallo(std::move(r).error());
  return paquete->entradas.size();
}

Resultado servicios(Hecho& hecho) {
  // systemd must reread its folders first, or it would not know the unit files just written.
  if (auto r = correr({"systemctl", "daemon-reload"}); !r) return base::fallo(std::move(r).error());
  for (std::string_view unidad : {"keldo.service", "pelmo-panel.service"}) {
    // Recorded before the command, unlike the other steps: enable --now can fail after enabling
    // the unit, and removal must still disable it then.
    hecho.anotar("unit", unidad);
    if (auto r = correr({"systemctl", "enable", "--now", std::string(unidad)}); !r)
      return base::fallo(std::move(r).error());
  }
  consola::hecho(lokia_localize::t("pelmo-srv-services"));
  return {};
}

}  // namespace

// Checks one label per turn: 1 to 63 ASCII letters, digits or hyphens, with no hyphen at either
// end, and at most 253 characters in all. "a..b" fails on its empty middle label and "a.com." on
// the empty one after the last dot. A single label such as "localhost" passes.
bool dominio_valido(std::string_view dominio) {
  if (dominio.empty() || dominio.size() > 253) return false;
  while (true) {
    const std::size_t punto = dominio.find('.');
    const std::string_view etiqueta = dominio.substr(0, punto);
    if (etiqueta.empty() || etiqueta.size() > 63 || etiqueta.front() == '-' || etiqueta.back() == '-') return false;
    for (const char c : etiqueta)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (punto == std::string_view::npos) return true;
    dominio.remove_prefix(punto + 1);
  }
}

// Returns the text unchanged once both keys have a value, because it is later written as it is to
// the secrets files. Checking here lets a bad file stop the install before anything changes.
base::Resultado<std::string, std::string> leer_secretos(const Ruta& ruta) {
  auto texto = base::leer_archivo(ruta);
  if (!texto) return base::fallo(visible(ruta) + ": " + sistema(texto.error().codigo));
  const std::string_view contenido = base::como_texto(*texto);
  if (!base::utf8_valido(contenido)) return base::fallo(visible(ruta) + ": " + sistema(EILSEQ));
  for (std::string_view clave : {"RESEND_API_KEY", "MAIL_FROM"})
    if (!tiene_valor(contenido, clave))
      return base::fallo(ta("pelmo-srv-secrets-missing", {{"path", visible(ruta)}, {"key", clave}}));
  return std::string(contenido);
}

// Takes every executable regular file in the program's own folder, so whatever is shipped there
// gets installed. Sorting makes the order the same on each run, and a folder without keldo is
// refused.
base::Resultado<std::vector<Ruta>, std::string> programas() {
  auto carpeta = carpeta_propia();
  if (!carpeta) return base::fallo(std::move(carpeta).error());
  std::error_code ec;
  fs::directory_iterator it(*carpeta, ec);
  if (ec) return base::fallo(ec.message());
  std::vector<Ruta> lista;
  for (const fs::directory_entry& e : it) {
    struct stat st {};
    // stat follows links, so a link to a program counts as one; a dangling link fails and is
    // passed over.
    if (::stat(e.path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) lista.push_back(e.path());
  }
  std::sort(lista.begin(), lista.end());
  if (std::none_of(lista.begin(), lista.end(), [](const Ruta& p) { return p.filename() == "keldo"; }))
    return base::fallo(ta("pelmo-srv-no-keldo", {{"dir", visible(*carpeta)}}));
  return lista;
}

// Functions are optional, so a missing or unreadable folder gives an empty list, not an error. The
// name is the file name without .wasm, and instalar_con compares it with "newsletter".
std::vector<Funcion> funciones() {
  std::vector<Funcion> lista;
  auto carpeta = carpeta_propia();
  if (!carpeta) return lista;
  std::error_code ec;
  fs::directory_iterator it(*carpeta / "functions", ec);
  if (ec) return lista;
  for (const fs::directory_entry& e : it) {
    if (e.path().extension() != ".wasm") continue;
    const std::string nombre = e.path().stem().string();
    if (base::utf8_valido(nombre)) lista.push_back({nombre, e.path()});
  }
  std::sort(lista.begin(), lista.end(),
            [](const Funcion& a, const Funcion& b) { return std::tie(a.nombre, a.ruta) < std::tie(b.nombre, b.ruta); });
  return lista;
}

// An existing folder is refused because install -d would change its owner and mode. dueno serves
// as both user and group, so the accounts must have been made first.
Resultado carpeta(const Ruta& ruta, std::string_view dueno, std::string_view modo, Hecho& hecho) {
  if (existe(ruta)) return base::fallo(ta("pelmo-srv-exists", {{"path", visible(ruta)}}));
  const std::string d(dueno);
  if (auto r = correr({"install", "-d", "-o", d, "-g", d, "-m", std::string(modo), ruta.string()}); !r)
    return base::fallo(std::move(r).error());
  hecho.anotar("dir", ruta.string());
  return {};
}

// Makes a new file and never replaces one: O_EXCL fails on any existing name, links included. The
// entry is recorded only once the content is on disk and the file closed.
Resultado escribir(const Ruta& ruta, std::string_view contenido, mode_t modo, Hecho& hecho) {
  auto error = [&ruta](int codigo) { return base::fallo(visible(ruta) + ": " + sistema(codigo)); };
  // Created with its final mode: a secret is never readable by others, not even for a moment.
  base::Descriptor fd(::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo));
  if (!fd.valido()) return error(errno);
  // The file is this run's own, so a half-written one goes rather than stays unrecorded.
  auto abandonar = [&](int codigo) {
    ::unlink(ruta.c_str());
    // The code came in by value, so the unlink above cannot change the error that is shown.
    return error(codigo);
  };
  // open applies the umask to the mode, so it is set again: under a umask of 0077, 0644 would have
  // ended up as 0600.
  if (::fchmod(fd.get(), modo) != 0) return abandonar(errno);
  if (!base::escribir_todo(fd.get(), contenido)) return abandonar(errno);
  if (::fsync(fd.get()) != 0) return abandonar(errno);
  // soltar gives up ownership, so the descriptor is not closed twice, and a late write error from
  // close is still seen.
  if (::close(fd.soltar()) != 0) return abandonar(errno);
  hecho.anotar("file", ruta.string());
  return {};
}

base::Resultado<std::array<std::uint8_t, 32>, std::string> semilla_nueva() {
  std::array<std::uint8_t, 32> semilla{};
  if (auto r = azar(semilla); !r) return base::fallo(std::move(r).error());
  return semilla;
}

// Turns random bytes into a password of up to 20 characters. Each of the 56 letters and digits
// matches exactly four of the byte values below 224, so none is likelier: 0 and 56 both give "a",
// 223 gives "9", and 224 is dropped. Too few usable bytes give a shorter text.
std::string clave_de(std::span<const std::uint8_t> azar) {
  static constexpr std::string_view kAlfabeto = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  static_assert(kAlfabeto.size() * 4 == 224);
  std::string clave;
  for (const std::uint8_t b : azar) {
    if (clave.size() == 20) break;
    if (b < 224) clave += kAlfabeto[b % kAlfabeto.size()];
  }
  return clave;
}

base::Resultado<std::string, std::string> clave_nueva() {
  // One byte in eight is dropped on average, so 64 leave about 56 for the 20 needed.
  std::array<std::uint8_t, 64> bytes{};
  if (auto r = azar(bytes); !r) return base::fallo(std::move(r).error());
  return clave_de(bytes);
}

// Stops at the first step that fails and undoes nothing itself; the record in hecho tells
// desinstalar what to take back. The order matters: accounts before the folders they own, folders
// before their files, and the services last, when all they read is in place.
Resultado instalar_con(const Pedido& pedido, const std::vector<Ruta>& programas, const std::vector<Funcion>& funciones,
                       Hecho& hecho, const std::optional<std::string>& secretos) {
  std::vector<std::string> nombres;
  for (const Funcion& f : funciones) nombres.push_back(f.nombre);
  // A function of this name also turns on the newsletter in the site's settings and in the panel's
  // units.
  const bool boletin = std::find(nombres.begin(), nombres.end(), "newsletter") != nombres.end();

  if (auto r = usuarios_del_sistema(hecho); !r) return r;
  if (auto r = copiar_programas(programas, hecho); !r) return r;
  if (auto r = carpeta("/var/lib/keldo", "keldo", "0750", hecho); !r) return r;
  if (auto r = carpeta("/var/log/keldo", "keldo", "0750", hecho); !r) return r;
  if (auto r = carpeta("/var/lib/pelmo", "pelmo", "0700", hecho); !r) return r;
  // Checked before it is made, so a folder that was already there never enters the record, where
  // removal would delete it whole.
  if (existe("/etc/keldo")) return base::fallo(ta("pelmo-srv-exists", {{"path", "/etc/keldo"}}));
  std::error_code ec;
  fs::create_directories("/etc/keldo", ec);
  if (ec) return base::fallo(ec.message());
  hecho.anotar("dir", "/etc/keldo");
  if (!funciones.empty())
    if (auto r = modulos(funciones, secretos, hecho); !r) return r;
  if (auto r = sitio(pedido, boletin); !r) return r;

  auto semilla = semilla_nueva();
  if (!semilla) return base::fallo(std::move(semilla).error());
  if (auto r = escribir("/var/lib/pelmo/site.key", hex(*semilla), 0600, hecho); !r) return r;
  // Only the public key goes into keldo's configuration; the seed that signs stays in site.key
  // with mode 0600.
  const std::string clave = hex(keldo_arbol::manifiesto::clave_publica(*semilla));
  auto paginas = primera_publicacion(*semilla);
  if (!paginas) return base::fallo(std::move(paginas).error());
  consola::hecho(ta("pelmo-srv-site", {{"dir", kSitio}, {"pages", std::to_string(*paginas)}}));

  auto password = clave_nueva();
  if (!password) return base::fallo(std::move(password).error());
  const fs::path usuarios = "/var/lib/pelmo/users.toml";
  auto us = pelmo_panel::auth::Usuarios::leer(usuarios);
  if (!us) return base::fallo(std::move(us).error());
  if (auto r = us->poner(pedido.admin, pelmo_panel::auth::Rol::Admin, *password); !r) return r;
  if (auto r = us->escribir(usuarios); !r) return r;
  if (secretos)
    if (auto r = escribir("/var/lib/pelmo/mail.secrets", *secretos, 0600, hecho); !r) return r;

  // Everything under these two trees was written as the installer's user, so ownership is handed
  // over once, after the last write there and before the services start.
  if (auto r = correr({"chown", "-R", "pelmo:pelmo", "/var/lib/pelmo"}); !r) return base::fallo(std::move(r).error());
  if (auto r = correr({"chown", "-R", "keldo:keldo", "/var/lib/keldo"}); !r) return base::fallo(std::move(r).error());
  if (auto r = escribir(kConfig, config_keldo(pedido, clave, nombres), 0644, hecho); !r) return r;
  for (const auto& [nombre, texto] : unidades(boletin, secretos.has_value()))
    if (auto r = escribir("/etc/systemd/system/" + nombre, texto, 0644, hecho); !r) return r;
  if (auto r = servicios(hecho); !r) return r;

  consola::salida("\n");
  consola::hecho(ta("pelmo-srv-done-site", {{"url", "https://" + pedido.domain + "/"}}));
  consola::hecho(
      ta("pelmo-srv-done-panel", {{"url", "https://" + anfitrion_panel(pedido.domain) + "/_/"}, {"user", pedido.admin}}));
  // The password is shown here and nowhere else in the install, so this line must stay.
  consola::hecho(ta("pelmo-srv-done-password", {{"password", *password}}));
  consola::hecho(lokia_localize::t("pelmo-srv-done-once"));
  if (pedido.acme_directory == keldo_core::modelo::kAcmeStaging)
    consola::hecho(ta("pelmo-srv-staging", {{"path", kConfig}}));
  // Both names need a DNS record, the site's and the panel's.
  for (const std::string& nombre : {pedido.domain, anfitrion_panel(pedido.domain)})
    consola::hecho(ta("pelmo-srv-dns", {{"domain", nombre}}));
  return {};
}

// First come the checks, which change nothing; then the record is created and instalar_con does
// the work.
Resultado instalar(const Pedido& pedido) {
  if (!es_root()) return base::fallo(lokia_localize::t("pelmo-srv-not-root"));
  // The domain and the panel's name under it become site names and parts of addresses:
  // refused before anything changes.
  if (!dominio_valido(anfitrion_panel(pedido.domain)) || !dominio_valido(pedido.domain)) return base::fallo(ta("pelmo-srv-bad-domain", {{"domain", pedido.domain}}));
  struct stat st {};
  // This folder exists only while systemd is running as the init system; having its tools
  // installed is not enough.
  if (::stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode))
    return base::fallo(lokia_localize::t("pelmo-srv-no-systemd"));
  if (existe(kRegistro)) return base::fallo(ta("pelmo-srv-already", {{"path", kRegistro}}));
  auto lista = programas();
  if (!lista) return base::fallo(std::move(lista).error());
  const std::vector<Funcion> modulos = funciones();
  std::optional<std::string> secretos;
  if (pedido.mail_secrets) {
    auto leidos = leer_secretos(*pedido.mail_secrets);
    if (!leidos) return base::fallo(std::move(leidos).error());
    secretos = std::move(*leidos);
  }

  // The record exists from here on: made exclusively, so a second installer stops now.
  std::error_code ec;
  // A failure here is not looked at, because the open that follows then fails and reports it.
  fs::create_directories("/etc/pelmo", ec);
  base::Descriptor registro(::open(kRegistro, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!registro.valido()) {
    if (errno == EEXIST) return base::fallo(ta("pelmo-srv-already", {{"path", kRegistro}}));
    return base::fallo(std::string(kRegistro) + ": " + sistema(errno));
  }
  // Closed before the work starts: from now on Hecho replaces the file by its path.
  registro = base::Descriptor();
  Hecho hecho(kRegistro);
  Resultado r = instalar_con(pedido, *lista, modulos, hecho, secretos);
  // Written before r is examined, so that a failed install also leaves its full record. Write
  // errors that anotar passed over come to light here.
  if (auto escrito = base::reemplazar_archivo(kRegistro, hecho.texto(), 0644); !escrito)
    return base::fallo(std::string(kRegistro) + ": " + sistema(escrito.error().codigo));
  if (!r) return base::fallo(mitad(std::move(r).error()));
  return {};
}

}  // namespace pelmo::servidor
