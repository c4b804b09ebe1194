/*
 * Gives each signed-in user a signing key pair that is sealed on disk under their password and
 * held in memory for as long as the session needs it. abrir_llave loads or makes the key file, has
 * a new key named in the history repository, notes the public half in the user's ".pub" list, and
 * stores the pair in llaves_ under clave_de(sesion). From there llave_de hands out shared pointers
 * and soltar_llave drops the entry. A key that cannot be read, set aside or saved leaves the
 * session without one, with a line on standard error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "dorsk_store/keypair_file.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

namespace fs = std::filesystem;

namespace historia {

void avisar(std::string_view linea) {
  const std::string todo = "pelmo: " + std::string(linea) + "\n";
  // One write per line, so that lines of parallel requests never interleave.
  (void)!::write(2, todo.data(), todo.size());
}

// A bare file name has no parent folder, so "users" gives "./keys" while "data/users" gives
// "data/keys".
fs::path carpeta_llaves(const fs::path& usuarios) {
  const fs::path padre = usuarios.parent_path();
  return (padre.empty() ? fs::path(".") : padre) / "keys";
}

// The name is joined into paths under the key folder: a slash would point into another folder, and
// a NUL would end the name early in a system call.
bool nombre_de_archivo(std::string_view usuario) {
  return !usuario.empty() && usuario != "." && usuario != ".." && usuario.find('/') == std::string_view::npos &&
         usuario.find('\0') == std::string_view::npos;
}

// False also means that the name is unusable or the list could not be read, so a caller cannot
// tell those cases from a key that is not listed.
bool llave_listada(const fs::path& llaves, std::string_view usuario, std::string_view clave_hex) {
  if (!nombre_de_archivo(usuario) || clave_hex.size() != 64) return false;
  auto lista = base::leer_archivo_regular(llaves / (std::string(usuario) + ".pub"), 1 << 20);
  if (!lista) return false;
  std::string_view resto = base::como_texto(*lista);
  while (!resto.empty()) {
    const auto fin = resto.find('\n');
    // Without a newline `fin` is npos and substr takes the whole rest, so an unfinished last line
    // is compared too.
    if (resto.substr(0, fin) == clave_hex) return true;
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  return false;
}

}  // namespace historia

namespace {

using dorsk_core::identity::Keypair;

// Adds the key to the user's list of public keys, which outlives the key files.
void listar_llave_publica(const fs::path& llaves, std::string_view usuario, const Keypair& par) {
  const std::string hex = base::hex(par.clave_publica());
  if (historia::llave_listada(llaves, usuario, hex)) return;
  const fs::path ruta = llaves / (std::string(usuario) + ".pub");
  std::string lista;
  if (auto r = base::leer_archivo_regular(ruta, 1 << 20)) {
    lista = std::string(base::como_texto(*r));
    // Without this newline the new key would run on from the last one, and neither would match as
    // a whole line again.
    if (!lista.empty() && lista.back() != '\n') lista += '\n';
  }
  if (auto r = base::reemplazar_archivo(ruta, lista + hex + "\n", 0600); !r)
    historia::avisar("no pude anotar la llave pública de " + std::string(usuario) + " en " + ruta.string() + ": " +
                     base::mensaje(r.error()));
}

}  // namespace

// Tries "ana", "ana (2)" and so on up to "ana (50)" until the book accepts one. A failure leaves
// the key unnamed without a warning. config.repo_historia must be set, which abrir_llave checks
// first.
void Panel::nombrar_llave(std::string_view usuario, const dorsk_core::identity::ClavePublica& publica) {
  std::lock_guard cerrojo(cerrojo_historia);
  auto repo = historia::abrir_repo(*config.repo_historia);
  if (!repo) return;
  auto nombres = repo->petnames.load();
  if (!nombres) return;
  for (int n = 1; n <= 50; ++n) {
    std::string nombre(usuario);
    if (n > 1) nombre += " (" + std::to_string(n) + ")";
    if (nombres->nombrar(publica, std::move(nombre))) break;
  }
  if (repo->petnames.save(*nombres)) (void)repo->flush();
}

void Panel::abrir_llave(const auth::Sesion& sesion, std::string_view clave) {
  if (!config.repo_historia) return;
  const std::string& usuario = sesion.usuario;
  if (!historia::nombre_de_archivo(usuario)) {
    historia::avisar(usuario + ": el nombre no sirve de archivo de llave; la sesión sigue sin llave");
    return;
  }
  const fs::path llaves = historia::carpeta_llaves(config.usuarios);
  std::error_code ignorado;
  fs::create_directories(llaves, ignorado);
  // Set on every login, so a folder that already existed with wider permissions is narrowed to its
  // owner too.
  fs::permissions(llaves, fs::perms::owner_all, fs::perm_options::replace, ignorado);
  const fs::path ruta = llaves / (usuario + ".key");

  // Argon2 (19 MiB) on both the load and the sealing: within the panel's per-processor limit.
  std::optional<Keypair> par;
  bool nueva = false;
  {
    argon2_.acquire();
    // Gives the slot back on the early returns as well. The block ends before nombrar_llave, so no
    // slot is held while waiting for the repository.
    struct Soltar {
      std::counting_semaphore<>& s;
      ~Soltar() { s.release(); }
    } soltar{argon2_};
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as an existing key
    // and not as a first login.
    if (fs::exists(fs::symlink_status(ruta, ec))) {
      auto leida = dorsk_store::keypair_file::load(ruta, clave);
      if (leida) {
        par.emplace(std::move(*leida));
      } else if (leida.error().tipo == dorsk_store::keypair_file::KeypairFileError::Tipo::Crypto) {
        // Sealed under another password (or damaged): kept aside, never destroyed.
        const fs::path vieja = llaves / (usuario + ".key." + std::to_string(auth::ahora_ms()) + ".old");
        fs::rename(ruta, vieja, ec);
        // Going on would let the save below replace the only copy of the old key.
        if (ec) {
          historia::avisar("no pude apartar la llave de " + usuario + " en " + ruta.string() + ": " + ec.message());
          return;
        }
      } else {
        historia::avisar("no pude leer la llave de " + usuario + " en " + ruta.string() + ": " +
                         dorsk_store::keypair_file::mensaje(leida.error()));
        return;
      }
    }
    // Empty here means that there was no file or that the old one was set aside. The new pair is
    // saved before it is named, listed or used, so no signature depends on a key that was never
    // stored.
    if (!par) {
      par.emplace(Keypair::generate());
      if (!dorsk_store::keypair_file::save(*par, ruta, clave)) {
        historia::avisar("no pude guardar la llave de " + usuario + " en " + ruta.string());
        return;
      }
      nueva = true;
    }
  }
  if (nueva) nombrar_llave(usuario, par->clave_publica());
  {
    // Listing reads the file and then replaces it; the lock keeps two logins from each dropping
    // the line the other added.
    std::lock_guard l(escritura);
    listar_llave_publica(llaves, usuario, *par);
  }
  auto compartida = std::make_shared<const Keypair>(std::move(*par));
  std::lock_guard l(m_llaves_);
  llaves_.insert_or_assign(historia::clave_de(sesion), std::move(compartida));
}

void Panel::soltar_llave(const auth::Sesion& sesion) {
  // Locals are destroyed in reverse order, so the mutex is released before this pointer lets go.
  std::shared_ptr<const Keypair> ultima;  // wiped here, outside the lock, when no commit holds it
  std::lock_guard l(m_llaves_);
  if (auto it = llaves_.find(historia::clave_de(sesion)); it != llaves_.end()) {
    ultima = std::move(it->second);
    llaves_.erase(it);
  }
}

// Null when the session has no key. The shared pointer keeps the pair alive for its holder even if
// soltar_llave runs meanwhile.
std::shared_ptr<const dorsk_core::identity::Keypair> Panel::llave_de(const auth::Sesion& sesion) const {
  std::lock_guard l(m_llaves_);
  const auto it = llaves_.find(historia::clave_de(sesion));
  return it == llaves_.end() ? nullptr : it->second;
}

}  // namespace pelmo_panel
