// The panel of one site folder: its configuration (`Config`, fixed once serving starts), the
// state every connection shares (`Panel`: sessions, throttle, users cache, locks), and the
// request record every handler sees (`Pedido`). A request goes `Panel::atender` (intake:
// language, client, cookies, body, session, form) → `Panel::rutear_sin_historia` (guards, then
// the route tables) → one handler, which returns the whole response. Nothing here throws or
// fails: every problem is an answer. The site folder is read afresh by every request that
// needs it; nothing of it is cached.
//
// Everything that may block (Argon2, reading the site folder) runs on the serving runtime's
// blocking pool, where the server of servidor.hpp calls `atender`; Argon2 runs at most once per
// processor at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "keldo_core/red.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/forma.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_panel/respuesta.hpp"
#include "pelmo_panel/sesiones.hpp"
#include "pelmo_panel/tope.hpp"
#include "pelmo_panel/traducir.hpp"

namespace pelmo_panel {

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
  std::chrono::seconds ociosa{7200};
  std::chrono::seconds absoluta{604800};
  std::uint64_t tope_cuerpo = 33554432;
  bool cookies_seguras = true;
  bool confiar_reenvio = false;

  static Config nueva(std::filesystem::path fuente, std::filesystem::path usuarios, std::string_view arbol);
};

class Panel;

// One HTTP request as the server hands it over: method and target as received, headers with
// lowercase names in order, and the whole body, or none when it went past `tope_cuerpo` or
// could not be read to its end.
struct Peticion {
  std::string metodo;
  std::string destino;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::optional<std::string> cuerpo;
};

// One decoded request, lent to the router and the handlers.
struct Pedido {
  std::string metodo;
  std::string ruta;        // the target's path, not decoded; "/" when empty
  forma::Campos consulta;  // the decoded query
  forma::Campos forma;     // the decoded urlencoded body; empty for other types
  std::string cuerpo;      // the whole body
  std::string tipo;        // content-type when tab and visible ASCII only, else empty
  std::string idioma;      // "es-PE", "en-US" or "qu-PE"
  std::optional<std::pair<std::string, auth::Sesion>> sesion;  // token and live session
  std::optional<std::string> vista;                            // a preview commit: 64 hex digits
  keldo_core::red::Ip ip;
  Panel* panel = nullptr;

  std::string t(std::string_view id) const;
  std::string ta(std::string_view id, std::initializer_list<lokia_localize::Argumento> args) const;
  // The body as JSON when the type begins with "application/json" and the body parses.
  std::optional<nlohmann::json> json() const;
};

class Panel {
 public:
  using Espejo = std::pair<std::filesystem::path, std::filesystem::path>;  // page folder, media folder

  explicit Panel(Config config);
  static std::shared_ptr<Panel> nuevo(Config config);

  const Config config;
  auth::Sesiones sesiones;
  std::mutex escritura;         // around every read-modify-write of a file the panel changes
  std::mutex cerrojo_historia;  // around every write to the history repository
  auth::Tope tope;

  // The site folder as the site reader gives it.
  base::Resultado<pelmo_core::carpeta::Leido, std::vector<pelmo_core::Defecto>> proyecto() const;
  // A mirror site's page and media folders; nothing on other sites, an unreadable folder, or a
  // mirror root that lies outside the site folder (`espejo_o_motivo` tells why).
  std::optional<Espejo> espejo() const;
  // The same, with a refused mirror root as the error (the root, for the message).
  base::Resultado<std::optional<Espejo>, std::string> espejo_o_motivo() const;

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

  Respuesta login(const Pedido& pedido, const std::optional<std::string>& pre);
  Respuesta cambiar_idioma(const Pedido& pedido);
  Respuesta tablero(const Pedido& pedido);
  Respuesta prohibido(const Pedido& pedido) const;
  // This site's orders in the checkout store (`kv_pedidos`), newest first, each with its
  // payment record parsed into "_pago"; none without a store. Fails with "{path}: {reason}" or
  // the store decoder's text.
  base::Resultado<std::vector<nlohmann::json>, std::string> ordenes() const;
  // The order state file: `estado_pedidos`, else "orders-state.json" beside the users file.
  std::filesystem::path ruta_estados() const;
  // Its changes; a missing, unreadable or damaged file reads as none.
  pedidos::Estados leer_estados() const;
  // The orders page, or with `csv` in the query their export; `aviso` is HTML placed under the
  // heading. Needs `kv_pedidos`; editors and administrators only.
  Respuesta pedidos(const Pedido& pedido, std::string_view aviso = {});
  // POST /_/orders/{numero}: records a move, mailing the buyer once when it ships.
  Respuesta mover_pedido(const Pedido& pedido, std::string_view numero);
  // Reader comments are a later part of the panel: every request goes on.
  std::optional<Respuesta> comentarios_publicos(const Pedido& pedido) const;

  // Appends one Set-Cookie with Path=/, HttpOnly, SameSite=Strict (Secure with secure cookies)
  // and Max-Age when given; a text with a control character is not sent at all.
  void poner_cookie(Respuesta& respuesta, std::string_view nombre, std::string_view valor,
                    std::optional<std::uint64_t> max_edad) const;
  // "__Host-pelmo{sufijo}" with secure cookies, "pelmo{sufijo}" otherwise.
  std::string nombre_cookie(std::string_view sufijo) const;

 private:
  std::shared_ptr<const auth::Usuarios> usuarios_en(std::filesystem::file_time_type cuando) const;

  mutable std::mutex m_usuarios_;  // cache_usuarios
  mutable std::optional<std::pair<std::filesystem::file_time_type, std::shared_ptr<const auth::Usuarios>>>
      cache_usuarios_;
  std::counting_semaphore<> argon2_;
};

// The whole page: head, header with navigation (with a session) and language selector, body.
std::string marco(const Pedido& pedido, std::string_view titulo, std::string_view cuerpo);
// The errors, then the warnings, as escaped lists; empty without defects.
std::string lista_defectos(const Pedido& pedido, const std::vector<pelmo_core::Defecto>& defectos);
// The content type of a file the panel serves itself, by its extension (case-sensitive).
std::string_view tipo_de(std::string_view ruta);
// Whether `ruta`, every link followed, is `carpeta` or lies below it.
bool debajo_de(const std::filesystem::path& carpeta, const std::filesystem::path& ruta);
// Exactly 64 hexadecimal digits, either case: the form of every token the panel hands out.
bool hex64(std::string_view texto);

}  // namespace pelmo_panel
