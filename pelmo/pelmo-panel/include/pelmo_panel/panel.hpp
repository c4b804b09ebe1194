// The panel of one site folder: its configuration (`Config`, fixed once serving starts), the
// state every connection shares (`Panel`: sessions, throttle, users cache, keys, locks, and what
// single features keep between requests), and the request record every handler sees (`Pedido`).
// A request goes `Panel::atender` (intake: language, client, cookies, body, session, form) →
// `Panel::rutear_sin_historia` (guards, then the route table) → one feature's function over the
// panel (declared in that feature's header), which returns the whole response. Nothing here
// throws or fails: every problem is an answer. The site folder is read afresh by every request
// that needs it; nothing of it is cached.
//
// Everything that may block (Argon2, reading the site folder) runs on the serving runtime's
// blocking pool, where the server of servidor.hpp calls `atender`; Argon2 runs at most once per
// processor at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_core/identity.hpp"
#include "keldo_core/red.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/forma.hpp"
#include "pelmo_panel/fuentes.hpp"
#include "pelmo_panel/respuesta.hpp"
#include "pelmo_panel/sesiones.hpp"
#include "pelmo_panel/tope.hpp"
#include "pelmo_panel/traducir.hpp"

namespace keldo_arbol::almacen {
class Almacen;
}

namespace pelmo_panel {

namespace comentarios {
class Ritmo;
class Guardados;
class EstadoLeido;
class ParrafosLeidos;
}  // namespace comentarios
namespace pedidos {
class Cartero;
}
namespace visitas {
struct Cache;
}
namespace vista_previa {
struct Vistas;
}

// Where publish and rollback go: a local tree store, or a running server's control socket.
struct Destino {
  enum class Clase : std::uint8_t { Almacen, Control };
  Clase clase = Clase::Almacen;
  std::filesystem::path ruta;
};

struct Config {
  std::filesystem::path fuente;    // the site folder
  std::filesystem::path usuarios;  // the users file
  std::string arbol;               // the tree publish and rollback address
  std::optional<Destino> destino;
  std::optional<std::array<std::uint8_t, 32>> semilla;
  std::optional<std::string> despues;
  std::optional<std::filesystem::path> repo_historia;
  std::optional<std::filesystem::path> kv_formularios;
  std::optional<std::filesystem::path> kv_pedidos;
  std::optional<std::filesystem::path> estado_pedidos;
  std::optional<std::filesystem::path> kv_cuentas;
  std::optional<std::filesystem::path> kv_boletin;
  std::optional<std::filesystem::path> registro_accesos;
  std::optional<std::filesystem::path> estado_comentarios;
  std::optional<traducir::Traductor> traductor;
  std::shared_ptr<const pedidos::Cartero> cartero;  // none: no mail
  std::uint64_t boletin_diario = 100;
  std::chrono::milliseconds pausa_boletin{600};
  // The newsletter's clock ("now" for its UTC day); none: the system clock. Tests move it.
  std::function<std::chrono::system_clock::time_point()> reloj_boletin;
  std::chrono::seconds ociosa{7200};
  std::chrono::seconds absoluta{604800};
  std::uint64_t tope_cuerpo = 33554432;
  bool cookies_seguras = true;
  bool confiar_reenvio = false;
  std::chrono::seconds limite_despues{300};  // the after-publish command's time; tests shorten it
  // Where the web-font downloads connect and whom they trust (default: the service's hosts,
  // the system's authorities); tests point them at a local server.
  ConexionGoogle google;

  static Config nueva(std::filesystem::path fuente, std::filesystem::path usuarios, std::string_view arbol);
};

class Panel;

class Subida;

// One HTTP request as the server hands it over: method and target as received, headers with
// lowercase names in order, and the whole body, or none when it went past its limit
// (`Panel::tope_de`) or could not be read to its end. An upload read as it arrived
// (`Panel::subida_para`) has an empty body and its `subida`.
struct Peticion {
  std::string metodo;
  std::string destino;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::optional<std::string> cuerpo;
  std::function<bool()> cliente_se_fue;  // true once the client has closed; empty: never known
  std::shared_ptr<const Subida> subida;
};

// One decoded request, lent to the router and the handlers.
struct Pedido {
  std::string metodo;
  std::string ruta;        // the target's path, not decoded; "/" when empty
  forma::Campos consulta;  // the decoded query
  forma::Campos forma;     // the decoded urlencoded body; empty for other types
  std::string cuerpo;      // the whole body
  std::shared_ptr<const Subida> subida;  // an upload read as it arrived, whose body is not kept
  std::string tipo;        // content-type when tab and visible ASCII only, else empty
  std::string idioma;      // "es-PE", "en-US" or "qu-PE"
  std::optional<std::pair<std::string, auth::Sesion>> sesion;  // token and live session
  std::optional<std::string> vista;                            // a preview commit: 64 hex digits
  std::optional<std::string> ficha_lector;  // the accounts module's session token ("__Host-lector")
  keldo_core::red::Ip ip;
  Panel* panel = nullptr;
  std::function<bool()> cliente_se_fue;  // as the `Peticion`'s: long work asks it to stop early

  std::string t(std::string_view id) const;
  std::string ta(std::string_view id, std::initializer_list<lokia_localize::Argumento> args) const;
  // `ta` with the count `n` as a number, so that the message's plural selector picks the form.
  std::string tn(std::string_view id, std::uint64_t n,
                 std::initializer_list<lokia_localize::Argumento> otros = {}) const;
  // The body as JSON when the type begins with "application/json" and the body parses.
  std::optional<nlohmann::json> json() const;
  // The body as multipart/form-data (`forma::multiparte`); for an upload read as it arrived,
  // the file's bytes are empty and `subida` holds them.
  std::optional<forma::Multiparte> multiparte() const;
};

class Panel {
 public:
  using Espejo = std::pair<std::filesystem::path, std::filesystem::path>;  // page folder, media folder

  explicit Panel(Config config);
  ~Panel();
  static std::shared_ptr<Panel> nuevo(Config config);

  const Config config;
  auth::Sesiones sesiones;
  std::mutex escritura;         // around every read-modify-write of a file the panel changes
  std::mutex cerrojo_historia;  // around every write to the history repository
  std::mutex cerrojo_boletin;   // one newsletter send at a time, for its whole length
  auth::Tope tope;
  // What single features keep between requests, each declared in its feature's header.
  std::unique_ptr<visitas::Cache> tramos_leidos;               // rotated access-log pieces, per path
  std::unique_ptr<comentarios::Ritmo> ritmo_comentarios;       // accepted comment posts per reader, for the rate cap
  std::unique_ptr<comentarios::Guardados> comentarios_leidos;  // stored comments the listing has read, by id
  std::unique_ptr<vista_previa::Vistas> vistas;                // the preview's projected trees
  std::unique_ptr<comentarios::EstadoLeido> estado_leido;      // "comments.json" as last read
  std::unique_ptr<comentarios::ParrafosLeidos> parrafos_leidos;  // a page's paragraphs per publication

  // The site folder as the site reader gives it.
  base::Resultado<pelmo_core::carpeta::Leido, std::vector<pelmo_core::Defecto>> proyecto() const;
  // A mirror site's page and media folders; nothing on other sites, an unreadable folder, or a
  // mirror root that lies outside the site folder (`espejo_o_motivo` tells why).
  std::optional<Espejo> espejo() const;
  // The same, with a refused mirror root as the error (the root, for the message).
  base::Resultado<std::optional<Espejo>, std::string> espejo_o_motivo() const;

  // The largest body this request may send, decided from its head before any of the body is
  // read: `tope_cuerpo` with a live session; without one a sign-in form's few hundred bytes
  // fit `kTopeSinSesion`, and a reader's comment (2,000 characters, escaped as JSON, with its
  // keys and signatures) fits `kTopeComentarios`.
  static constexpr std::uint64_t kTopeSinSesion = 16384;
  static constexpr std::uint64_t kTopeComentarios = 65536;
  std::uint64_t tope_de(const Peticion& peticion);
  // Whether the request's session cookie names a live session (its role is not checked here).
  bool con_sesion(const Peticion& peticion);
  // A media upload of a live session (POST /_/media, multipart/form-data) is read as it
  // arrives: its file goes to a file with no name, and is named only if the request, once
  // whole, is allowed. Null for anything else, and for an upload whose folder takes no such
  // file: that body is gathered whole, under `tope_de`.
  std::unique_ptr<Subida> subida_para(const Peticion& peticion);
  // Whether `atender` answers this request without blocking work (no Argon2, no site or users
  // file read): a body over the limit, or the sign-in page and the language change for a
  // request without a session cookie (their frame then has no navigation). The server answers
  // those on the connection's own thread and sends the rest to the blocking pool.
  bool sin_espera(const Peticion& peticion) const;
  // The intake: never fails, every problem is a response.
  static Respuesta atender(const std::shared_ptr<Panel>& panel, Peticion peticion, keldo_core::red::Ip cliente);
  Respuesta rutear_sin_historia(const Pedido& pedido, const std::optional<std::string>& pre);

  // The session checked against the users file: its role refreshed, or nothing (a user gone or
  // revoked closes it).
  std::optional<std::pair<std::string, auth::Sesion>> sesion_vigente(std::string token, auth::Sesion sesion);

  // The session's signing key for the history, opened at sign-in with the password just checked
  // (or made anew, sealed under it, and named in the repository after the user), held under
  // `historia::clave_de` until the session ends, however it ends, and then wiped once no commit
  // still holds it. Nothing without a history. Failures leave the session keyless with one
  // line on standard error; a key file is never destroyed.
  void abrir_llave(const auth::Sesion& sesion, std::string_view clave);
  void soltar_llave(const auth::Sesion& sesion);
  std::shared_ptr<const dorsk_core::identity::Keypair> llave_de(const auth::Sesion& sesion) const;

  // Appends one Set-Cookie with Path=/, HttpOnly, SameSite=Strict (Secure with secure cookies)
  // and Max-Age when given; a text with a control character is not sent at all.
  void poner_cookie(Respuesta& respuesta, std::string_view nombre, std::string_view valor,
                    std::optional<std::uint64_t> max_edad) const;
  // "__Host-pelmo{sufijo}" with secure cookies, "pelmo{sufijo}" otherwise.
  std::string nombre_cookie(std::string_view sufijo) const;
  // `auth::cifrar` and `auth::Usuarios::verificar` within the Argon2 limit.
  base::Resultado<std::string, std::string> cifrar(std::string_view clave);
  const auth::Usuario* verificar(const auth::Usuarios& usuarios, std::string_view nombre, std::string_view clave);
  // The sign-in page with `error` above the form and `valor` as its pre-login value.
  std::string pagina_login(const Pedido& pedido, const std::optional<std::string>& error, std::string_view valor) const;
  // The local store of the destination, opened at first use and kept: it looks at the tree's
  // pointer on every call, and reads a manifest only when the pointer names another one.
  std::shared_ptr<keldo_arbol::almacen::Almacen> almacen_destino() const;

 private:
  // The users file's version: modification time (seconds, nanoseconds) and inode. Every write
  // replaces the file by a rename, so a new version has another inode than the one it replaced
  // even when both fall within one tick of the file system's clock.
  using VersionUsuarios = std::tuple<std::int64_t, std::int64_t, std::uint64_t>;
  std::shared_ptr<const auth::Usuarios> usuarios_en(VersionUsuarios version) const;
  // A new key's local name in the repository: the user's name, else "{user} (2)" … "(50)".
  void nombrar_llave(std::string_view usuario, const dorsk_core::identity::ClavePublica& publica);

  mutable std::mutex m_llaves_;  // llaves_
  std::unordered_map<std::string, std::shared_ptr<const dorsk_core::identity::Keypair>> llaves_;

  mutable std::mutex m_usuarios_;  // cache_usuarios
  mutable std::optional<std::pair<VersionUsuarios, std::shared_ptr<const auth::Usuarios>>>
      cache_usuarios_;
  std::counting_semaphore<> argon2_;

  // The sign-in page of a language as `pagina_login` writes it without an error, a session or a
  // query: the text before the pre-login value and the text after it. Slots fill in order, each
  // once and for good, under `m_login_`; readers take a ready one with no lock or count, so
  // that threads serving the page write no line they share.
  struct PaginaLogin {
    std::atomic<bool> lista{false};
    std::string idioma, antes, despues;
  };
  mutable std::mutex m_login_;
  mutable std::array<PaginaLogin, 8> paginas_login_;

  mutable std::mutex m_almacen_;  // almacen_
  mutable std::shared_ptr<keldo_arbol::almacen::Almacen> almacen_;
};

// The whole page: head, header with navigation (with a session) and language selector, body.
std::string marco(const Pedido& pedido, std::string_view titulo, std::string_view cuerpo);
// The errors, then the warnings, as escaped lists; empty without defects.
std::string lista_defectos(const Pedido& pedido, const std::vector<pelmo_core::Defecto>& defectos);
// The content type of a file the panel serves itself, by its extension (case-sensitive).
std::string_view tipo_de(std::string_view ruta);
// The strings of a JSON array, in order; other elements are skipped, a non-array gives none.
std::vector<std::string> textos_de(const nlohmann::json& valor);
// Whether `ruta`, every link followed, is `carpeta` or lies below it.
bool debajo_de(const std::filesystem::path& carpeta, const std::filesystem::path& ruta);
// 403 with the frame: the session's role may not do this.
Respuesta prohibido(const Pedido& pedido);
// GET /_/lang?to=&back=: the interface language's cookie set, then back to `back` when it is a
// path of this site, else to "/_/".
Respuesta cambiar_idioma(Panel& panel, const Pedido& pedido);
// Exactly 64 hexadecimal digits, either case: the form of every token the panel hands out.
bool hex64(std::string_view texto);

}  // namespace pelmo_panel
