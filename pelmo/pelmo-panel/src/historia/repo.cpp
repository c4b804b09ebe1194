/*
 * Opens the history repository, waiting a little while it is in use, and sets up a new one.
 * preparar does nothing if "repo" already exists; otherwise it creates the repository, names its
 * key "pelmo" and signs the first version of the site folder with it.
 */
#include <chrono>
#include <thread>

#include "dorsk_store/keypair_file.hpp"
#include "dorsk_vista/base.hpp"
#include "dorsk_vista/commit.hpp"
#include "pelmo_panel/auth.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel::historia {

namespace {

// Forty tries have 39 pauses of 50 ms between them, so a busy repository is given up after about
// two seconds.
constexpr int kIntentosAbrir = 40;
constexpr auto kPausaAbrir = std::chrono::milliseconds(50);

}  // namespace

base::Resultado<dorsk_store::repo::PersistentRepo, std::string> abrir_repo(const std::filesystem::path& dir) {
  for (int intento = 1;; ++intento) {
    auto r = dorsk_vista::base::abrir(dir);
    if (r) return std::move(*r);
    if (!r.error().en_uso() || intento == kIntentosAbrir) return base::fallo(dorsk_vista::error::mensaje(r.error()));
    std::this_thread::sleep_for(kPausaAbrir);
  }
}

base::Resultado<void, std::string> preparar(const std::filesystem::path& dir, const std::filesystem::path& fuente) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(dir / "repo", ec))) return {};
  const std::string frase = auth::aleatorio();
  if (auto r = dorsk_vista::commit::iniciar(dir, frase); !r)
    return base::fallo(dir.string() + ": " + dorsk_vista::error::mensaje(r.error()));
  // The phrase is random and this function keeps it nowhere, so the pair is loaded now, while it
  // can still be unsealed.
  auto par = dorsk_store::keypair_file::load(dir / "keypair", frase);
  if (!par) return base::fallo(dorsk_store::keypair_file::mensaje(par.error()));
  auto repo = abrir_repo(dir);
  if (!repo) return base::fallo(std::move(repo).error());
  auto nombres = repo->petnames.load();
  if (!nombres) return base::fallo(dorsk_store::error::mensaje(nombres.error()));
  // A new book has no names, so this one cannot be taken.
  (void)nombres->nombrar(par->clave_publica(), "pelmo");
  if (auto r = repo->petnames.save(*nombres); !r) return base::fallo(dorsk_store::error::mensaje(r.error()));
  if (auto r = dorsk_vista::commit::versionar_con(*repo, *par, fuente, kPrimerMensaje); !r)
    return base::fallo(dorsk_vista::error::mensaje(r.error()));
  return {};
}

// The NUL keeps the parts apart: without it, user "a" at 15 and user "a1" at 5 would both give
// "a15".
std::string clave_de(const auth::Sesion& sesion) {
  std::string k = sesion.usuario;
  k.push_back('\0');
  return k + std::to_string(sesion.creada_ms);
}

}  // namespace pelmo_panel::historia
