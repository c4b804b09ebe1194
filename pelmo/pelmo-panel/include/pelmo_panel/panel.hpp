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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/resultado.hpp"
#include "dorsk_core/identity.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"
#include "keldo_arbol/remoto.hpp"
#include "keldo_core/red.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_panel/agentes.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/boletin.hpp"
#include "pelmo_panel/comentarios.hpp"
#include "pelmo_panel/forma.hpp"
#include "pelmo_panel/fuentes.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_panel/respuesta.hpp"
#include "pelmo_panel/sesiones.hpp"
#include "pelmo_panel/tope.hpp"
#include "pelmo_panel/traducir.hpp"
#include "pelmo_panel/visitas.hpp"

namespace pelmo_proyectar {
struct Salida;
}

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

// What a publish of the site folder would send: the tree `arbol`, its members-only tree when
// the site has members-only files, and the warnings met on the way.
struct Construccion {
  keldo_arbol::paquete::Paquete principal;
  std::optional<keldo_arbol::paquete::Paquete> miembros;
  std::vector<pelmo_core::Defecto> defectos;
};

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
  static std::shared_ptr<Panel> nuevo(Config config);

  const Config config;
  auth::Sesiones sesiones;
  std::mutex escritura;         // around every read-modify-write of a file the panel changes
  std::mutex cerrojo_historia;  // around every write to the history repository
  std::mutex cerrojo_boletin;   // one newsletter send at a time, for its whole length
  auth::Tope tope;
  visitas::Cache tramos_leidos;  // rotated access-log pieces, per path, for `accesos`
  comentarios::Ritmo ritmo_comentarios;  // accepted comment posts per reader, for the rate cap
  comentarios::Guardados comentarios_leidos;  // stored comments the listing has read, by id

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
  // The history task of one change, under `cerrojo_historia`: the site folder committed with
  // the user's key when it differs from the tip, then, after a publish, a release "publicado-
  // {secs}" on that commit (or on the tip). The new commit's id (64 hex digits), none when the
  // folder was as the tip has it, or the failure's text; a failure after the commit leaves it.
  // Blocks: the intake runs it on the blocking pool and waits for it.
  base::Resultado<std::optional<std::string>, std::string> versionar(const historia::Cambio& cambio);
  // POST /_/restore (editors and admins): the file `path` of the site folder put back to its
  // content in the history commit `commit`, written beneath the site folder without following
  // a link; 303 to `back` when under "/_/", else to "/_/".
  Respuesta restaurar(const Pedido& pedido, const auth::Sesion& sesion);

  Respuesta login(const Pedido& pedido, const std::optional<std::string>& pre);
  // The sign-in page with `error` above the form and `valor` as its pre-login value.
  std::string pagina_login(const Pedido& pedido, const std::optional<std::string>& error, std::string_view valor) const;
  Respuesta cambiar_idioma(const Pedido& pedido);
  Respuesta tablero(const Pedido& pedido);
  Respuesta prohibido(const Pedido& pedido) const;
  // The users page (admins only): a row of forms per user with this panel's session counts,
  // the add form and, with a history repository, the agents. `aviso` is HTML placed under the
  // heading; callers that pass one set the status.
  Respuesta pagina_usuarios(const Pedido& pedido, const auth::Sesion& sesion,
                            std::optional<std::string> aviso = std::nullopt);
  // POST /_/users and POST /_/users/{name}/{action} ("role", "password", "revoke", "delete").
  Respuesta alta_usuario(const Pedido& pedido, const auth::Sesion& sesion);
  Respuesta mover_usuario(const Pedido& pedido, const auth::Sesion& sesion, std::string_view nombre,
                          std::string_view accion);
  // One change of the users file for an admin: 303 to the users page saying `hecho` of `quien`
  // (`ir_hecho`), or the page with the reason and 422 (the read error under the page's own
  // status). After a 303 the sessions of `cerrar`, when given, end in this panel.
  Respuesta cambiar_usuarios(const Pedido& pedido, const auth::Sesion& sesion, const auth::Usuarios::Cambio& cambio,
                             std::string_view hecho, std::string_view quien,
                             std::optional<std::string_view> cerrar = std::nullopt);
  // The agents of "agents.toml" beside the users file; nothing when it is missing or malformed.
  static std::vector<agentes::Agente> leer_agentes(const std::filesystem::path& usuarios);
  // The whole list as that file, replaced atomically; the error is the system's text. Callers
  // hold `escritura`.
  static base::Resultado<void, std::string> escribir_agentes(const std::filesystem::path& usuarios,
                                                             const std::vector<agentes::Agente>& lista);
  // POST /_/agents: a delegation signed with the session's key (admins). POST
  // /_/agents/{name}/revoke: the first record of that name revoked (admins). Both 303 to the
  // users page, or that page with the reason and 422; a damaged agents file is never rewritten.
  Respuesta alta_agente(const Pedido& pedido, const auth::Sesion& sesion);
  Respuesta revocar_agente(const Pedido& pedido, const auth::Sesion& sesion, std::string_view nombre);
  // Who signed with `clave`: an agent of the agents file (its last record of that key
  // decides), else the user whose name starts the label ("ana" or "ana (2)") provided that
  // user's own key list holds the key (a label alone is a name anyone who writes the
  // repository can choose), else nobody known. Reads both files; never fails.
  agentes::Firmante firmante(const std::array<std::uint8_t, 32>& clave, std::optional<std::string_view> etiqueta) const;
  // GET /_/requests: the open work requests with their proposals (every role; 404 without a
  // history); `aviso` is HTML under the heading. POST /_/requests: one request signed with the
  // session's key (editors and admins); a store failure is 500.
  Respuesta pagina_pedidos(const Pedido& pedido, const auth::Sesion& sesion,
                           std::optional<std::string> aviso = std::nullopt);
  Respuesta alta_pedido(const Pedido& pedido, const auth::Sesion& sesion);
  // GET /_/proposals: the open proposals, each with its signer, gist, files and, for editors
  // and admins, the approve (only when approvable) and close forms. 404 without a history.
  Respuesta pagina_propuestas(const Pedido& pedido, const auth::Sesion& sesion);
  // POST /_/proposals/{id}/approve|close (editors and admins). Approving applies the proposed
  // commit's files to the site folder all or nothing, only for a signer that may be approved
  // and a commit of that signer, and closes the work requests its title names.
  Respuesta decidir_propuesta(const Pedido& pedido, const auth::Sesion& sesion, std::string_view id,
                              std::string_view accion);

  // The packages `pelmo publish` would send, built by its very pipeline (so the panel never
  // publishes what the verb refuses), or the defects that stop it, at least one an error.
  // Blocks: reads the folder, talks to the embeddings daemon when the site asks for it.
  base::Resultado<Construccion, std::vector<pelmo_core::Defecto>> construir() const;
  // What is live for `arbol` now, from the store or over the control socket; none without a
  // destination, without a publication, or on any failure. Block without a time limit (the
  // socket's), so they run on the blocking pool like every handler.
  std::optional<keldo_arbol::manifiesto::Manifiesto> vigente() const;
  // `hasta` bounds the wait on the control socket.
  std::optional<std::string> vigente_hash(keldo_arbol::remoto::Plazo hasta = std::nullopt) const;
  // A publication named by its hash and the files of it `elegir` keeps, each checked, read
  // from the destination; the failure is a text for the user in the request's language.
  base::Resultado<keldo_arbol::manifiesto::Leido, std::string> leer_publicacion(
      const Pedido& pedido, const keldo_arbol::manifiesto::Hash& hash,
      const std::function<bool(std::string_view ruta)>& elegir) const;
  // GET /_/history: the publications newest first, with the compare and rollback forms; a
  // read failure is one error paragraph above an empty table, still status 200.
  Respuesta historia(const Pedido& pedido);
  // POST /_/rollback: the current publication's base made current again, then the
  // after-publish command with "rollback"; 303 to the history, or the failure's page.
  Respuesta rollback(const Pedido& pedido);
  // GET /_/diff?from=&to=: two publications compared page by page (every role).
  Respuesta comparar(const Pedido& pedido);
  // What a publish now would change against the publication `desde` (64 hex digits; any
  // other text: against nothing): added, then changed, then removed paths. Fails with the
  // build's defects joined by "; " or the reading's text.
  base::Resultado<std::vector<std::string>, std::string> sin_publicar(const Pedido& pedido,
                                                                      std::string_view desde) const;
  // The offer to return a mirror folder to the publication `hasta`, listing the unpublished
  // changes against `desde` with a confirmation box; `confirmar` adds that it is needed.
  Respuesta ofrecer_carpeta(const Pedido& pedido, std::string_view hasta, std::string_view desde, bool confirmar);
  // POST /_/restore-folder: the mirror folder made equal to the publication `to`, every file
  // replaced or removed keeping its previous copy; unpublished changes need `overwrite=1`.
  Respuesta restaurar_carpeta(const Pedido& pedido);
  // GET and POST "/_/publish".
  Respuesta ver_publicar(const Pedido& pedido);
  Respuesta publicar(const Pedido& pedido);
  // The offer to mail the entries just published to the newsletter's subscribers; called only
  // with a newsletter store.
  std::string ofrecer_boletin(const Pedido& pedido, const Construccion& construccion,
                              const keldo_arbol::manifiesto::Manifiesto* anterior) const;
  // The newsletter (needs `kv_boletin`). Its state lives beside the users file as
  // "newsletter-state.json"; `estado_boletin` reads a missing or damaged one as empty.
  static boletin::Estado estado_boletin(const std::filesystem::path& usuarios);
  // Written to "newsletter-state.json.tmp", then renamed over the state; the error is the
  // JSON writer's or the system's text.
  static base::Resultado<void, std::string> guardar_estado_boletin(const std::filesystem::path& usuarios,
                                                                   const boletin::Estado& estado);
  // The site's subscribers in store order with the site as read; a missing store has none.
  // Fails with the folder's defects joined by "; ", "{path}: {reason}" or the decoder's text.
  base::Resultado<std::pair<std::vector<boletin::Suscriptor>, pelmo_core::carpeta::Proyecto>, std::string>
  suscriptores_del_sitio() const;
  // The entries that may be mailed (published, public, of a dated type), newest "date" first,
  // undated last, ties in the site's order.
  static std::vector<const pelmo_core::modelo::Entrada*> mandables(const pelmo_core::carpeta::Proyecto& proyecto);
  // GET /_/newsletter, and the answer of a send with its report (`aviso`, ready HTML).
  Respuesta pagina_boletin(const Pedido& pedido, std::optional<std::string> aviso = std::nullopt);
  // POST /_/newsletter/{type}/{key}: the entry to every subscriber still without it, within
  // the daily cap; one send at a time.
  Respuesta mandar_boletin(const Pedido& pedido, std::string_view tipo, std::string_view clave);

  // Runs the after-publish command (`sh -c`, in the site folder, its own session, the five
  // PELMO_* variables, standard input empty) and waits at most `limite_despues`, when the
  // whole process group is killed. Nothing when there is no command or it succeeded; else
  // "pelmo-after-timeout", the start's system error, or "{status} · {last stderr lines}".
  std::optional<std::string> despues(std::string_view usuario, std::string_view accion, std::string_view hash) const;

  // The form submissions page, or with `csv` in the query their export; needs `kv_formularios`.
  Respuesta envios(const Pedido& pedido);
  // The visits page for 7, 30 or 90 days; needs `registro_accesos`.
  Respuesta pagina_visitas(const Pedido& pedido);
  // The records addressed to `host` in the log `registro` and its pieces modified from `desde`
  // on, with their unreadable lines; rotated pieces come from `tramos_leidos` while their
  // modification time and the host are unchanged. A piece gone since the listing is skipped;
  // any other failure is "{path}: {system or zlib text}".
  base::Resultado<visitas::Accesos, std::string> accesos(const std::filesystem::path& registro,
                                                         std::filesystem::file_time_type desde, std::string_view host);
  // The media page, with an error notice when given.
  Respuesta medios(const Pedido& pedido, const std::optional<std::string>& error = std::nullopt);
  // An upload from the media page (303) or, with `json` in the query, from an editor's script
  // (200 {"path"}). The stored file never replaces another and is never left half written.
  Respuesta subir(const Pedido& pedido);
  // A refused upload: 400 {"error"} with `json` in the query, else the media page with it.
  Respuesta subida_mal(const Pedido& pedido, const std::string& mensaje);
  // A mirror site's home: its pages with their edit links, and the lint's findings.
  Respuesta tablero_espejo(const Pedido& pedido, const std::filesystem::path& raiz);
  // GET /_/fonts: the mirror's families (editors and admins).
  Respuesta ver_tipografias(const Pedido& pedido, const std::filesystem::path& raiz);
  // POST /_/fonts: one family replaced by another everywhere, each file's previous bytes kept.
  Respuesta cambiar_tipografia(const Pedido& pedido, const std::filesystem::path& raiz);
  // The mirror edited in place. `editar_espejo`: GET /_/edit?page= (every role), the page
  // without its scripts, carrying the editing layer and its data. `guardar_espejo`: POST
  // /_/edit, the layer's changes replayed on the file while it still has the digest the layer
  // loaded, its previous bytes kept as a version. The palette (GET and POST /_/palette,
  // editors and admins), the web-font fetch (POST /_/fonts/fetch, editors and admins; holds
  // `escritura` for its whole run, downloads included) and the new page (GET and POST /_/new,
  // every role) complete it. Writers take `escritura`; requests already run on the blocking pool.
  Respuesta editar_espejo(const Pedido& pedido, const auth::Sesion& sesion, const std::filesystem::path& raiz);
  Respuesta guardar_espejo(const Pedido& pedido, const std::filesystem::path& raiz);
  Respuesta ver_paleta(const auth::Sesion& sesion, const std::filesystem::path& raiz);
  Respuesta cambiar_paleta(const Pedido& pedido, const auth::Sesion& sesion, const std::filesystem::path& raiz);
  Respuesta traer_fuentes(const Pedido& pedido, const auth::Sesion& sesion, const std::filesystem::path& raiz);
  Respuesta form_pagina(const Pedido& pedido, const auth::Sesion& sesion, const std::filesystem::path& raiz,
                        std::optional<std::string_view> error = std::nullopt);
  Respuesta crear_pagina(const Pedido& pedido, const auth::Sesion& sesion, const std::filesystem::path& raiz);
  // The blocks and theme editors' labels in a language: {key: text}.
  static nlohmann::json rotulos(std::string_view idioma);

  // The blocks and theme editors: one page, its data as a JSON island and the editors' script,
  // which asks for previews and saves as JSON. `pagina_editor` frames that page, its policy
  // letting only its own script run; `idioma` is the query's `lang` when the site has it,
  // else the base language (the site has one).
  Respuesta pagina_editor(const Pedido& pedido, std::string_view titulo, const nlohmann::json& datos) const;
  static std::string idioma(const Pedido& pedido, const pelmo_core::modelo::Sitio& sitio);
  // GET and POST /_/blocks/{type}/{key}?lang=: one language version's blocks. A save is
  // checked, then written only while the file has the digest the page was built with.
  Respuesta editor_bloques(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                           std::string_view clave);
  Respuesta guardar_bloques(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                            std::string_view clave);
  // The JSON body's `blocks` array as TOML; none for anything else.
  static std::optional<pelmo_core::modelo::Valor> leer_bloques_pedidos(const Pedido& pedido);
  // The blocks set in the read folder (an empty list drops the field); a language the entry
  // lacks gets a new version beside the base one. Fails with "pelmo-not-found" or
  // "pelmo-ed-no-base".
  static base::Resultado<void, std::string_view> con_bloques(pelmo_core::carpeta::Proyecto& proyecto,
                                                             std::string_view tipo, std::string_view clave,
                                                             std::string_view idioma, std::string_view campo,
                                                             pelmo_core::modelo::Valor bloques);
  // GET and POST /_/theme (editors and admins): the site file's `theme` table, rewritten in
  // place with everything else in the file kept.
  Respuesta editor_tema(const Pedido& pedido, const auth::Sesion& sesion);
  Respuesta guardar_tema(const Pedido& pedido, const auth::Sesion& sesion);
  // The JSON body's `theme` as the site model reads a theme; none when it refuses it.
  static std::optional<pelmo_core::tema::Tema> leer_tema_pedido(const Pedido& pedido);
  // POST /_/blocks/{type}/{key}/preview and /_/theme/preview: the page the unsaved values
  // would publish, projected in memory; nothing is written.
  Respuesta vista_bloques(const Pedido& pedido, std::string_view tipo, std::string_view clave);
  Respuesta vista_tema(const Pedido& pedido, const auth::Sesion& sesion);
  // {html, defects} of the page at `pagina` ("/" when none) of the folder, its stylesheets
  // inlined; `html` null with the error defects when the projection fails.
  static nlohmann::json vista(const Pedido& pedido, const pelmo_core::carpeta::Proyecto& proyecto,
                              const std::optional<std::string>& pagina);

  // The entry editor (GET /_/e/{type}/{key}?lang=): one language version of one entry, with
  // `aviso` (ready HTML) under the heading. Every role may open it; what it offers follows
  // the role. `editar_con_aviso` escapes a plain message into an error notice and answers 422.
  Respuesta editar(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo, std::string_view clave,
                   std::string_view aviso = {});
  Respuesta editar_con_aviso(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                             std::string_view clave, std::string_view mensaje);
  // The editor's save: the file is written only while it still has the fingerprint the editor
  // was opened with (303), else the editor shows both texts (409).
  Respuesta guardar(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo, std::string_view clave);
  // The new-entry form (GET /_/new) with an optional error, and its action (POST /_/new): a
  // draft base-language file, created only when none exists.
  Respuesta form_nueva(const Pedido& pedido, const auth::Sesion& sesion, std::optional<std::string_view> error = {});
  Respuesta crear(const Pedido& pedido, const auth::Sesion& sesion);
  // The translation marks: `al_dia` records the base version a translation matches,
  // `revisada` clears the machine's mark (editors and admins).
  Respuesta al_dia(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo, std::string_view clave);
  Respuesta revisada(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo, std::string_view clave);
  // The translate action: the model's version of the base language, written as the machine's
  // (never over a person's). Waits for the model on the calling thread, holding no lock.
  Respuesta traducir(const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo, std::string_view clave);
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
  // The site preview, every GET outside "/_": the site folder as it stands, read and projected
  // with drafts for each request; or, when the request names a history commit (`vista`) and
  // the panel keeps a history, that commit's tree with a banner on its pages, where nothing runs.
  Respuesta vista_previa(const Pedido& pedido);
  // GET /_/preview/{nombre}: "off" clears the choice (303 to the proposals), a commit that
  // `commit_de` finds becomes it (303 to "/"), anything else is 404.
  Respuesta elegir_vista(const Pedido& pedido, std::string_view nombre);
  // The commit a hexadecimal prefix of at least 6 digits names, and its tree: both ids in 64
  // lowercase hex digits; none without a history, for any other name, and on every failure.
  std::optional<std::pair<std::string, std::string>> commit_de(std::string_view nombre);
  // The projection of tree `arbol` (64 hex digits), drafts included, from its folder under
  // "vistas" of the history folder: written out when missing (under `cerrojo_historia`, into
  // "{arbol}.tmp", its links left out, then renamed), after which the least recently read
  // folders beyond 20 are removed, never one that `vistas` holds. Fails with the text the
  // error page shows, in the request's language.
  base::Resultado<std::shared_ptr<const pelmo_proyectar::Salida>, std::string> salida_de(const Pedido& pedido,
                                                                                         std::string_view arbol);
  // The preview's projected trees (at most 17, emptied whole when an 18th comes) and how many
  // requests are reading each tree's folder now: a folder named in either is never removed.
  struct Vistas {
    std::mutex m;
    std::map<std::string, std::shared_ptr<const pelmo_proyectar::Salida>, std::less<>> salidas;
    std::map<std::string, std::size_t, std::less<>> en_uso;
  };
  Vistas vistas;

  // Reader comments. The public interface under "/_comments", on only with `repo_historia` and
  // `kv_cuentas`: nothing for a request that is not its own, else its whole answer (refusals
  // {"error", "ok": false}). Repository work holds `cerrojo_historia`, state-file changes
  // `escritura`, one after the other, never both.
  std::optional<Respuesta> comentarios_publicos(const Pedido& pedido);
  // The e-mail the request's reader token signs in, read afresh from the accounts store.
  std::optional<std::string> lector(const Pedido& pedido) const;
  // POST /_comments/key: the reader's public key tied to the reader and a display name.
  Respuesta registrar_llave(const Pedido& pedido);
  // The checks prepare and post share, in order: reader, key, key's owner, text, page,
  // paragraph, reply; the refusal as the answer.
  base::Resultado<comentarios::Preparado, Respuesta> pedido_de_comentario(const Pedido& pedido,
                                                                          const nlohmann::json& cuerpo) const;
  // POST /_comments/prepare: the layouts to sign. POST /_comments: the signed comment stored.
  Respuesta preparar_comentario(const Pedido& pedido);
  Respuesta recibir_comentario(const Pedido& pedido);
  // GET /_comments?page=: a published page's paragraphs and approved comments.
  Respuesta conversacion(const Pedido& pedido);
  // The commit at the tip of the history's current branch; none without one or on failure.
  std::optional<comentarios::Id> tip_historia();
  // The paragraphs of a page as the live publication has it, parsed once per publication; none
  // on any failure, and none from a control socket that has not answered within 10 s in all.
  std::optional<std::vector<std::string>> parrafos_de(std::string_view pagina) const;
  // "comments.json": `estado_comentarios`, else beside the users file.
  std::filesystem::path ruta_comentarios() const;
  // For readers: missing, unreadable and damaged all read as empty.
  comentarios::Estado estado_comentarios() const;
  // The same without a copy, for the listing.
  std::shared_ptr<const comentarios::Estado> estado_comentarios_compartido() const;
  // For writers: missing is empty, but a file that cannot be read or parsed is an error
  // ("{path}: {reason}"), so no change ever replaces it.
  base::Resultado<comentarios::Estado, std::string> estado_comentarios_o_motivo() const;
  // Written to "comments.json.tmp", then renamed; "{path}: {system error}" on failure.
  base::Resultado<void, std::string> guardar_estado_comentarios(const comentarios::Estado& estado) const;
  // GET /_/comments and POST /_/comments/{id}/{action} (editors and administrators).
  Respuesta ver_comentarios(const Pedido& pedido);
  Respuesta mover_comentario(const Pedido& pedido, std::string_view id, std::string_view accion);

  // Appends one Set-Cookie with Path=/, HttpOnly, SameSite=Strict (Secure with secure cookies)
  // and Max-Age when given; a text with a control character is not sent at all.
  void poner_cookie(Respuesta& respuesta, std::string_view nombre, std::string_view valor,
                    std::optional<std::uint64_t> max_edad) const;
  // "__Host-pelmo{sufijo}" with secure cookies, "pelmo{sufijo}" otherwise.
  std::string nombre_cookie(std::string_view sufijo) const;

 private:
  // The users file's version: modification time (seconds, nanoseconds) and inode. Every write
  // replaces the file by a rename, so a new version has another inode than the one it replaced
  // even when both fall within one tick of the file system's clock.
  using VersionUsuarios = std::tuple<std::int64_t, std::int64_t, std::uint64_t>;
  std::shared_ptr<const auth::Usuarios> usuarios_en(VersionUsuarios version) const;
  // `auth::cifrar` within the Argon2 limit.
  base::Resultado<std::string, std::string> cifrar(std::string_view clave);
  // A new key's local name in the repository: the user's name, else "{user} (2)" … "(50)".
  void nombrar_llave(std::string_view usuario, const dorsk_core::identity::ClavePublica& publica);

  mutable std::mutex m_llaves_;  // llaves_
  std::unordered_map<std::string, std::shared_ptr<const dorsk_core::identity::Keypair>> llaves_;

  mutable std::mutex m_usuarios_;  // cache_usuarios
  mutable std::optional<std::pair<VersionUsuarios, std::shared_ptr<const auth::Usuarios>>>
      cache_usuarios_;
  std::counting_semaphore<> argon2_;

  // The sign-in page of each language as `pagina_login` writes it without an error, a session
  // or a query: the text before the pre-login value and the text after it.
  mutable std::mutex m_login_;  // paginas_login_
  mutable std::map<std::string, std::shared_ptr<const std::pair<std::string, std::string>>, std::less<>>
      paginas_login_;

  // "comments.json" as last read (`comentarios::EstadoLeido`).
  mutable comentarios::EstadoLeido estado_leido_;
  mutable comentarios::ParrafosLeidos parrafos_leidos_;  // for `parrafos_de`
  // The local store of the destination, opened at first use and kept: it looks at the tree's
  // pointer on every call, and reads a manifest only when the pointer names another one.
  std::shared_ptr<keldo_arbol::almacen::Almacen> almacen_destino() const;
  mutable std::mutex m_almacen_;  // almacen_
  mutable std::shared_ptr<keldo_arbol::almacen::Almacen> almacen_;
};

// A mirror file for GET outside "/_" (no role needed): the page folder's file, else under
// "/media/" the media folder's; HTML pages get the floating edit overlay before their last
// "</body>". Files open beneath their folder, never through a link that leads out; "404" else.
// Third-party scripts of the copy do not run with the editor's session (content policy).
Respuesta servir_espejo(const std::filesystem::path& raiz, const std::filesystem::path& medios, std::string_view ruta,
                        std::string_view idioma);

// The whole page: head, header with navigation (with a session) and language selector, body.
std::string marco(const Pedido& pedido, std::string_view titulo, std::string_view cuerpo);
// The errors, then the warnings, as escaped lists; empty without defects.
std::string lista_defectos(const Pedido& pedido, const std::vector<pelmo_core::Defecto>& defectos);
// The after-publish command's failure as the page shows it: the timeout's catalog text in the
// request's language, any other reason as it is.
std::string motivo_despues(const Pedido& pedido, std::string_view motivo);
// The content type of a file the panel serves itself, by its extension (case-sensitive).
std::string_view tipo_de(std::string_view ruta);
// The file of an entry's version in one language: content/{type}/{key}.{lang}.md.
std::filesystem::path archivo_de_idioma(const std::filesystem::path& fuente, std::string_view tipo,
                                        std::string_view clave, std::string_view idioma);
// The strings of a JSON array, in order; other elements are skipped, a non-array gives none.
std::vector<std::string> textos_de(const nlohmann::json& valor);
// Whether `ruta`, every link followed, is `carpeta` or lies below it.
bool debajo_de(const std::filesystem::path& carpeta, const std::filesystem::path& ruta);
// Exactly 64 hexadecimal digits, either case: the form of every token the panel hands out.
bool hex64(std::string_view texto);

}  // namespace pelmo_panel
