// The panel's history: a signed version repository of the site folder, kept in a history folder
// ("repo", the repository's own key "keypair", previews in "vistas"). Nothing keeps it open:
// every reader and writer opens it, works and drops it within one operation, under the panel's
// `cerrojo_historia`. Another process (a `dorsk` command, a second panel) may hold it for a
// moment; `abrir_repo` waits that out, and only that.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_store/repo.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/respuesta.hpp"  // historia::SePublico, the publish marker
#include "pelmo_panel/sesiones.hpp"

namespace pelmo_panel::historia {

// One change to record, as the intake hands it to `versionar`.
struct Cambio {
  std::filesystem::path dir;              // the history folder
  std::filesystem::path fuente;           // the site folder
  std::string mensaje;                    // "{user}: {label}\n\nPelmo-User: {user}"
  std::string usuario;
  std::optional<std::string> publicado;   // `SePublico`'s hash: a release is recorded too
  std::shared_ptr<const dorsk_core::identity::Keypair> llave;  // the user's; never null
};

// The message of a history's first commit, as stored (views show a catalog text for it).
inline constexpr std::string_view kPrimerMensaje = "pelmo: el sitio tal como estaba al empezar la historia";

// The first start with `dir`: a new repository in it (the folder made when absent) whose own
// key, named "pelmo", signs the site folder `fuente` as it stands, with `kPrimerMensaje`. The key's passphrase is
// random and kept nowhere, so that key signs nothing else. A `dir` holding an entry "repo" is left alone. Fails with
// "{dir}: {reason}" when `dir` exists, is not empty and has no "repo"; otherwise with the repository layer's text.
base::Resultado<void, std::string> preparar(const std::filesystem::path& dir, const std::filesystem::path& fuente);

// The repository of the history folder `dir`. While another process holds it: up to 40 tries
// 50 ms apart, then the last failure's text. Every other failure comes back at once.
base::Resultado<dorsk_store::repo::PersistentRepo, std::string> abrir_repo(const std::filesystem::path& dir);

// The name of a session's open key: user, one NUL byte, the session's `creada_ms` in decimal.
// A later session of the same user never finds an earlier one's key.
std::string clave_de(const auth::Sesion& sesion);

// The users' signing keys live in "keys" beside the users file `usuarios`: "{user}.key", the
// key sealed under the user's panel password (0600), and "{user}.pub", every public key the
// panel ever opened for that user, one per line as 64 lowercase hex digits (0600); a key file
// sealed under an old password is kept as "{user}.key.{ms}.old".
std::filesystem::path carpeta_llaves(const std::filesystem::path& usuarios);
// Whether `clave_hex` is listed in "{usuario}.pub" of the key folder `llaves`: a key the panel
// opened for that user with the user's password. A name that is no plain file name has none.
bool llave_listada(const std::filesystem::path& llaves, std::string_view usuario, std::string_view clave_hex);
// Whether a user name can name a key file: not empty, not "." or "..", no "/" and no NUL.
bool nombre_de_archivo(std::string_view usuario);

// One operational line on standard error: "pelmo: ", the text and a line end, in one write.
void avisar(std::string_view linea);

// The history task of one change, under `cerrojo_historia`: the site folder committed with
// the user's key when it differs from the tip, then, after a publish, a release "publicado-
// {secs}" on that commit (or on the tip). The new commit's id (64 hex digits), none when the
// folder was as the tip has it, or the failure's text; a failure after the commit leaves it.
// Blocks: the intake runs it on the blocking pool and waits for it.
base::Resultado<std::optional<std::string>, std::string> versionar(Panel& panel, const historia::Cambio& cambio);
// POST /_/restore (editors and admins): the file `path` of the site folder put back to its
// content in the history commit `commit`, written beneath the site folder without following
// a link; 303 to `back` when under "/_/", else to "/_/".
Respuesta restaurar(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);

}  // namespace pelmo_panel::historia
