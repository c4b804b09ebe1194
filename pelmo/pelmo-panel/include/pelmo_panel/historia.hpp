// The panel's history: a signed version repository of the site folder, kept in a history folder
// ("repo", the repository's own key "keypair", previews in "vistas"). Nothing keeps it open:
// every reader and writer opens it, works and drops it within one operation, under the panel's
// `cerrojo_historia`. Another process (a `dorsk` command, a second panel) may hold it for a
// moment; `abrir_repo` waits that out, and only that.
#pragma once

#include <filesystem>
#include <string>

#include "base/resultado.hpp"
#include "dorsk_store/repo.hpp"
#include "pelmo_panel/respuesta.hpp"  // historia::SePublico, the publish marker
#include "pelmo_panel/sesiones.hpp"

namespace pelmo_panel::historia {

// The first start with `dir`: a new repository in it (the folder made when absent) whose own
// key, named "pelmo", signs the site folder `fuente` as it stands, with the message "pelmo: el
// sitio tal como estaba al empezar la historia". The key's passphrase is random and kept
// nowhere, so that key signs nothing else. A `dir` holding an entry "repo" is left alone. Fails
// with "{dir}: {reason}" when `dir` exists, is not empty and has no "repo"; otherwise with the
// repository layer's text.
base::Resultado<void, std::string> preparar(const std::filesystem::path& dir, const std::filesystem::path& fuente);

// The repository of the history folder `dir`. While another process holds it: up to 40 tries
// 50 ms apart, then the last failure's text. Every other failure comes back at once.
base::Resultado<dorsk_store::repo::PersistentRepo, std::string> abrir_repo(const std::filesystem::path& dir);

// The name of a session's open key: user, one NUL byte, the session's `creada_ms` in decimal.
// A later session of the same user never finds an earlier one's key.
std::string clave_de(const auth::Sesion& sesion);

}  // namespace pelmo_panel::historia
