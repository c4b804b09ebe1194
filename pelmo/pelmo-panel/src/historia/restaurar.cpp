#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.hpp"
#include "dorsk_vista/archivo.hpp"
#include "dorsk_vista/base.hpp"
#include "pelmo_panel/guiones.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel::historia {

namespace {

// A path relative to the site folder that stays inside it as written: not empty, no leading
// "/", no empty segment and no ".." segment.
bool ruta_para_restaurar(std::string_view ruta) {
  if (ruta.empty() || ruta.front() == '/') return false;
  for (;;) {
    const auto i = ruta.find('/');
    const std::string_view seg = ruta.substr(0, i);
    if (seg.empty() || seg == "..") return false;
    if (i == std::string_view::npos) return true;
    ruta.remove_prefix(i + 1);
  }
}

// Writes `bytes` over `ruta` under the folder `raiz` through a temporary file beside it and a
// rename, never through a link: a linked folder on the way is an error (ELOOP or ENOTDIR), a
// link at the end is replaced. Missing folders are not made. The error is errno.
base::Resultado<void, int> escribir_debajo(const std::filesystem::path& raiz, std::string_view ruta,
                                           std::string_view bytes) {
  base::Descriptor dir(::open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return base::fallo(errno);
  std::string_view resto = ruta;
  for (auto i = resto.find('/'); i != std::string_view::npos; i = resto.find('/')) {
    const std::string seg(resto.substr(0, i));
    base::Descriptor sub(::openat(dir.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valido()) return base::fallo(errno);
    dir = std::move(sub);
    resto.remove_prefix(i + 1);
  }
  const std::string nombre(resto);
  const std::string temporal = std::filesystem::path(nombre).replace_extension("restaurado.tmp").string();
  {
    base::Descriptor f(
        ::openat(dir.get(), temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!f.valido()) return base::fallo(errno);
    for (std::size_t hecho = 0; hecho < bytes.size();) {
      const auto n = ::write(f.get(), bytes.data() + hecho, bytes.size() - hecho);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::fallo(n < 0 ? errno : EIO);
      hecho += static_cast<std::size_t>(n);
    }
    if (::fsync(f.get()) != 0) return base::fallo(errno);
  }
  if (::renameat(dir.get(), temporal.c_str(), dir.get(), nombre.c_str()) != 0) return base::fallo(errno);
  return {};
}

}  // namespace

Respuesta restaurar(Panel& panel, const Pedido& p, const auth::Sesion& sesion) {
  if (sesion.rol == auth::Rol::Autor) return prohibido(p);
  if (!panel.config.repo_historia) return html(404, "");
  const auto campo = [&](std::string_view n) {
    const auto it = p.forma.find(n);
    return it == p.forma.end() ? std::string() : it->second;
  };
  const std::string ruta = campo("path"), commit = campo("commit");
  if (!ruta_para_restaurar(ruta)) return html(400, "");
  // Any commit may be named, an agent's unapproved one too: what decides the site's scripts
  // comes back only by an admin's hand, as it would by approval.
  if (!guiones::puede(sesion.rol, ruta))
    return html(403, marco(p, "403",
                           "<p class=error>" + forma::esc(p.ta("pelmo-admin-only-scripts", {{"paths", ruta}})) + "</p>"));
  // An empty name would be a prefix of every commit: it names none.
  std::optional<base::Bytes> contenido;
  if (!commit.empty()) {
    std::lock_guard cerrojo(panel.cerrojo_historia);
    if (auto repo = historia::abrir_repo(*panel.config.repo_historia)) {
      if (auto id = dorsk_vista::base::resolver_commit(*repo, std::string_view(commit)))
        if (auto c = repo->commits.get(*id); c && *c)
          contenido = dorsk_vista::archivo::contenido_en(*repo, (**c).commit.arbol, ruta);
    }
  }
  if (!contenido) return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-not-found")) + "</p>"));
  {
    std::lock_guard l(panel.escritura);
    if (auto r = escribir_debajo(panel.config.fuente, ruta, base::como_texto(*contenido)); !r)
      return html(500, forma::esc(std::strerror(r.error())));
  }
  const auto back = p.consulta.find("back");
  const bool del_panel = back != p.consulta.end() && back->second.size() >= 3 && back->second.starts_with("/_/");
  return ir_hecho(del_panel ? back->second : "/_/", "restored", ruta);
}

}  // namespace pelmo_panel::historia
