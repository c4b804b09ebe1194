#include "pelmo_cli/correr.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pelmo_cli/absorber.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/importar.hpp"
#include "pelmo_cli/respaldo.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_cli/panel.hpp"
#include "pelmo_cli/salida.hpp"
#include "pelmo_cli/publicar.hpp"
#include "pelmo_cli/servidor.hpp"
#include "pelmo_cli/sitio.hpp"
#include "pelmo_cli/vista_previa.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "keldo_core/modelo.hpp"
#include "pelmo_panel/auth.hpp"

namespace pelmo {

namespace {

using Hecho = base::Resultado<void, std::string>;

Hecho nuevo(const New& v) {
  if (auto r = andamio::crear(v.dir); !r) return r;
  consola::hecho(ta("pelmo-cli-created", {{"dir", visible(v.dir)}}));
  return {};
}

// A mirror is checked by its references, and by opening every file `build` would copy.
Hecho revisar_espejo(const pelmo_core::carpeta::Proyecto& proyecto, const Ruta& dir) {
  const Ruta raiz = proyecto.sitio.raiz_estatica(dir);
  const std::vector<pelmo_core::Defecto> rotas = pelmo_espejo::lint(raiz);
  mostrar(rotas);
  if (auto salida = pelmo_espejo::salida(raiz, dir / "media", proyecto.sitio.base()); !salida)
    return base::fallo(std::move(salida).error());
  consola::hecho(ta("pelmo-cli-check-mirror", {{"pages", std::to_string(pelmo_espejo::paginas(raiz).size())},
                                               {"broken", std::to_string(rotas.size())}}));
  return {};
}

Hecho revisar(const Check& v) {
  auto proyecto = leer_y_validar(v.dir);
  if (!proyecto) return base::fallo(std::move(proyecto).error());
  const pelmo_core::modelo::Sitio& sitio = proyecto->sitio;
  if (sitio.estatico()) return revisar_espejo(*proyecto, v.dir);
  // Projected as `build` projects it (templates compiled, assets and partials resolved) and
  // nothing written, so that "ok" means the site builds.
  if (auto salida = salida_de(*proyecto, v.dir, Para::Revisar); !salida) return base::fallo(std::move(salida).error());
  consola::hecho(ta("pelmo-cli-check-site", {{"entries", std::to_string(proyecto->entradas.size())},
                                             {"types", std::to_string(sitio.types.size())},
                                             {"langs", std::to_string(sitio.languages.size())}}));
  return {};
}

// How many files not made by this build are named one by one before the rest are counted.
constexpr std::size_t ajenos_nombrados = 20;

// The output folder is written in place, so pages this build no longer makes (an entry
// deleted, unpublished or made members-only) would stay online unnoticed: name them.
void avisar_ajenos(const pelmo_proyectar::Salida& salida, const Ruta& out) {
  const std::vector<std::string> sobrantes = ajenos(salida, out);
  std::string texto;
  for (std::size_t k = 0; k < sobrantes.size() && k < ajenos_nombrados; ++k)
    texto += "  ⚠ " + ta("pelmo-cli-stale", {{"path", visible(out / sobrantes[k])}}) + "\n";
  if (sobrantes.size() > ajenos_nombrados)
    texto += "  … " + ta("pelmo-cli-stale-more", {{"n", std::to_string(sobrantes.size() - ajenos_nombrados)}}) + "\n";
  consola::salida(texto);
}

Hecho construir(const Build& v) {
  auto salida = construir_y_mostrar(v.dir, v.drafts);
  if (!salida) return base::fallo(std::move(salida).error());
  const bool nueva = vacia(v.out);
  if (auto r = escribir_salida(*salida, v.out); !r) return r;
  consola::hecho(ta("pelmo-cli-built", {{"files", std::to_string(salida->paginas.size())}, {"dir", visible(v.out)}}));
  if (!nueva) avisar_ajenos(*salida, v.out);
  return {};
}

// Into a folder that is not a site yet, the scaffold comes first, without its sample posts.
Hecho importar_blog(const Import::JsonBlog& v) {
  std::error_code ec;
  if (!std::filesystem::exists(v.into / "pelmo.toml", ec)) {
    if (auto r = andamio::crear(v.into); !r) return r;
    std::filesystem::remove_all(v.into / "content" / "post", ec);
  }
  auto informe = importar::construir(v.from, v.into);
  if (!informe) return base::fallo(std::move(informe).error());
  if (auto r = andamio::marcar_traducciones(v.into); !r) return r;
  consola::hecho(ta("pelmo-cli-imported", {{"entries", std::to_string(informe->entradas)},
                                           {"translations", std::to_string(informe->traducciones)},
                                           {"drafts", std::to_string(informe->borradores)},
                                           {"dir", visible(v.into)}}));
  std::string avisos;
  for (const std::string& a : informe->avisos) avisos += "  " + ta("pelmo-cli-unsaid", {{"what", a}}) + "\n";
  consola::error(avisos);
  return {};
}

Hecho respaldar(const Backup& v) {
  pelmo_publicar::respaldo::Piezas p{v.source, v.users, std::nullopt, v.forms, v.orders, v.orders_state, v.history, v.key};
  if (v.store && v.tree) p.store = std::pair{*v.store, *v.tree};
  return respaldo::respaldar(p, v.file);
}

// One line of standard input, its line feed kept; empty at the end of the input.
base::Resultado<std::string, std::string> linea_de_entrada() {
  std::string linea;
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(std::string(std::strerror(errno)));
    if (n == 0) return linea;
    linea += c;
    if (c == '\n') return linea;
  }
}

Hecho usuario(const User::Add& v) {
  // The prompt must show before the password is typed.
  consola::EnVivo en_vivo;
  consola::error(ta("pelmo-cli-password-for", {{"name", v.name}}) + " ");
  auto linea = linea_de_entrada();
  if (!linea) return base::fallo(std::move(linea).error());
  std::string password = std::move(*linea);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  const auto rol = pelmo_panel::auth::rol_de(v.role).value_or(pelmo_panel::auth::Rol::Admin);
  // Hashed first: the file stays locked for the read, the change and the write only, and a
  // panel or another `user add` changing it meanwhile keeps its change.
  auto hash = pelmo_panel::auth::cifrar(password);
  if (!hash) return base::fallo(std::move(hash).error());
  auto hecho = pelmo_panel::auth::Usuarios::cambiar(v.users, [&](pelmo_panel::auth::Usuarios& us) {
    us.poner_cifrada(v.name, rol, *hash);
    return base::Resultado<void, std::string>();
  });
  if (!hecho) return base::fallo(std::move(hecho).error().mensaje);
  consola::hecho(ta("pelmo-cli-user-saved", {{"name", v.name}, {"role", v.role}, {"path", visible(v.users)}}));
  return {};
}

Hecho instalar(const Server::Install& v) {
  // Progress lines show as each step ends: the installer is slow and may be stopped midway.
  consola::EnVivo en_vivo;
  const char* acme = v.production ? keldo_core::modelo::kAcmeProduccion : keldo_core::modelo::kAcmeStaging;
  return servidor::instalar(
      {v.domain, v.acme_directory.value_or(acme), v.email, v.admin, v.acme_ca_root, v.mail_secrets});
}

Hecho desinstalar(const Server::Uninstall& v) {
  consola::EnVivo en_vivo;
  return servidor::desinstalar(v.purge);
}

struct Despacho {
  Hecho operator()(New& v) { return nuevo(v); }
  Hecho operator()(Check& v) { return revisar(v); }
  Hecho operator()(Build& v) { return construir(v); }
  Hecho operator()(Preview& v) { return vista::vista_previa(v.dir, v.listen); }
  Hecho operator()(Publish& v) { return publicar(v); }
  Hecho operator()(Absorb& v) { return absorber(v); }
  Hecho operator()(Panel& v) { return panel::correr(v); }
  Hecho operator()(User& u) { return usuario(std::get<User::Add>(u.verbo)); }
  Hecho operator()(Server& s) {
    if (const auto* i = std::get_if<Server::Install>(&s.verbo)) return instalar(*i);
    return desinstalar(std::get<Server::Uninstall>(s.verbo));
  }
  Hecho operator()(Import& v) { return importar_blog(std::get<Import::JsonBlog>(v.verbo)); }
  Hecho operator()(Backup& v) { return respaldar(v); }
  Hecho operator()(Restore& v) { return respaldo::restaurar(v.file, v.dir, v.check); }
};

}  // namespace

base::Resultado<void, std::string> correr(Cli cli) { return std::visit(Despacho{}, cli.cmd); }

}  // namespace pelmo
