// `pelmo server install` and `server uninstall`: this machine becomes a running installation
// (keldo, one site and its panel as systemd services, two system users) and back. Root only,
// one shot, at fixed absolute places. The installer never overwrites: everything it would
// create is tested first, and everything it creates is noted in the install record
// "/etc/pelmo/installed.tsv", which exists from the moment the checks pass (so a second
// installer stops at once) and is rewritten after every entry (so a killed installer still
// leaves what it did to undo). Removal walks the record backwards and acts only on entries
// that name what the installer makes; it never follows a symbolic link while deleting.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codificacion.hpp"
#include "base/resultado.hpp"
#include "pelmo_cli/mensajes.hpp"

namespace pelmo::servidor {

using Ruta = std::filesystem::path;
using Resultado = base::Resultado<void, std::string>;

inline constexpr const char* kRegistro = "/etc/pelmo/installed.tsv";

// The install request, every value as typed.
struct Pedido {
  std::string domain;
  std::string acme_directory;
  std::optional<std::string> email;
  std::string admin;
  std::optional<Ruta> acme_ca_root;
  std::optional<Ruta> mail_secrets;
};

struct Funcion {
  std::string nombre;  // the module's file stem
  Ruta ruta;
  bool operator==(const Funcion&) const = default;
};

// The install record: (kind, value) entries in the order things were done.
class Hecho {
 public:
  struct Entrada {
    std::string tipo;  // "user", "file", "dir" or "unit"
    std::string valor;
    bool operator==(const Entrada&) const = default;
  };

  Hecho() = default;
  // A record kept in `archivo`: each entry replaces the file whole, atomically.
  explicit Hecho(Ruta archivo) : archivo_(std::move(archivo)) {}

  void anotar(std::string_view tipo, std::string_view valor);
  // "{kind}\t{value}\n" per entry, in order.
  std::string texto() const;
  const std::vector<Entrada>& entradas() const { return entradas_; }

  // The entries of a record file's text; lines without a tab are skipped.
  static std::vector<Entrada> leer(std::string_view texto);

 private:
  std::optional<Ruta> archivo_;
  std::vector<Entrada> entradas_;
};

// The command's entry: the checks (nothing changes when one fails), the record, the steps.
// After the checks an error carries the `pelmo-srv-half` line.
Resultado instalar(const Pedido& pedido);
// The steps, stopping at the first failure; what was done stays noted in `hecho`.
Resultado instalar_con(const Pedido& pedido, const std::vector<Ruta>& programas, const std::vector<Funcion>& funciones,
                       Hecho& hecho, const std::optional<std::string>& secretos);
// `server uninstall [--purge]`.
Resultado desinstalar(bool purga);

bool es_root();
// Every executable file beside the running program, sorted; one of them must be "keldo".
base::Resultado<std::vector<Ruta>, std::string> programas();
// The ".wasm" modules of the "functions" folder beside the running program, by name.
std::vector<Funcion> funciones();

// Runs `orden` (a program found through PATH, then its arguments) to completion; its
// standard output, or `pelmo-srv-command-failed` with the system's error or the program's
// trimmed standard error.
base::Resultado<std::string, std::string> correr(const std::vector<std::string>& orden);

// One new directory made by `install -d` with owner and group `dueno` and `modo` (octal text).
Resultado carpeta(const Ruta& ruta, std::string_view dueno, std::string_view modo, Hecho& hecho);
// One new file, created with its final mode (never through a link, never over a file).
Resultado escribir(const Ruta& ruta, std::string_view contenido, mode_t modo, Hecho& hecho);

base::Resultado<std::array<std::uint8_t, 32>, std::string> semilla_nueva();
base::Resultado<std::string, std::string> clave_nueva();
// The password `clave_nueva` makes of these random bytes: up to 20 characters of a
// 56-character alphabet without look-alikes, bytes of 224 and more skipped.
std::string clave_de(std::span<const std::uint8_t> azar);

using base::hex;
using pelmo::ta;

// Whether `dominio` is a DNS host name: dot-separated labels of letters, digits and "-".
bool dominio_valido(std::string_view dominio);
// The mail secrets file's text, refused without RESEND_API_KEY and MAIL_FROM values.
base::Resultado<std::string, std::string> leer_secretos(const Ruta& ruta);

// The panel's own host name, "panel.{domain}": an origin apart from the site's, so that no
// page the site publishes can read a panel answer with a signed-in user's cookies.
std::string anfitrion_panel(std::string_view dominio);
// keldo's configuration: `clave` is the publishing key in hex, `funciones` the module names.
// The site's "/_" and "/_/…" lead to the panel's host, which keldo hands whole to the panel.
std::string config_keldo(const Pedido& pedido, std::string_view clave, const std::vector<std::string>& funciones);
// ("keldo.service", text) then ("pelmo-panel.service", text).
std::vector<std::pair<std::string, std::string>> unidades(bool boletin, bool con_correo);

}  // namespace pelmo::servidor
