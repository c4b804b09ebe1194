// Restoring: every record checked and placed before anything is written, then written into a
// private folder beside the target that takes the target's place in one rename.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/utf8.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "pelmo_publicar/respaldo.hpp"
#include "respaldo/sistema.hpp"
#include "respaldo/trabajos.hpp"

namespace pelmo_publicar::respaldo {

namespace {

using T = Falla::Tipo;

// Splits at each slash and keeps empty parts: "a//b" gives "a", "", "b", and "" gives one empty
// part. The result therefore has at least one element, which `segura` relies on when it takes the
// front.
std::vector<std::string_view> partes(std::string_view ruta) {
  std::vector<std::string_view> r;
  for (;;) {
    const auto barra = ruta.find('/');
    r.push_back(ruta.substr(0, barra));
    if (barra == std::string_view::npos) return r;
    ruta.remove_prefix(barra + 1);
  }
}

// Exactly 64 lowercase hex digits; uppercase is refused, so that a hash has a single spelling as a
// file name.
bool hex64(std::string_view t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Checks a store record against its own name, so that a restored store holds only the three shapes
// `escribir_arbol` writes. Anything else is reported as an unfaithful store.
Res<void> revisar_almacen(const Pieza& p, const Informe& informe) {
  const auto ps = partes(p.ruta);
  const Falla infiel = Falla::con_ruta(T::AlmacenInfiel, p.ruta);
  if (ps.size() == 3 && ps[0] == "blobs") {
    if (ps[2] != hex_de(base::blake3::hash(p.datos))) return base::fallo(infiel);
  } else if (ps.size() == 2 && ps[0] == "manifiestos") {
    auto f = keldo_arbol::manifiesto::Firmado::deserialize(p.datos);
    // The manifest has to decode, and its file name has to be the hash computed from what was
    // decoded.
    if (!f || !hex64(ps[1]) || ps[1] != f->hash().hex()) return base::fallo(infiel);
  } else if (ps.size() == 2 && ps[0] == "sitios") {
    // Only the site named in the backup's meta may have a pointer; with no tree in the meta, any
    // "sitios/" record is refused.
    if (!informe.meta.arbol || *informe.meta.arbol != ps[1]) return base::fallo(infiel);
  } else {
    return base::fallo(infiel);
  }
  return {};
}

// Where a record lands below the target, relative to it.
Res<std::optional<Ruta>> destino(const Pieza& p, const Informe& informe) {
  // Roles that become one file at a set place. Their records' own path is not looked at, so it has
  // no say in where they land.
  struct Fijo {
    std::string_view rol;
    std::string_view ruta;
  };
  static constexpr Fijo fijos[] = {{"users", "users.toml"},
                                   {"orders-state", "orders-state.json"},
                                   {"forms", "functions/forms.kv"},
                                   {"orders", "functions/checkout.kv"},
                                   {"site-key", "site.key"}};
  // The meta is already in `informe`; an empty optional tells the caller that there is nothing to
  // write.
  if (p.rol == "meta") return std::optional<Ruta>{};
  for (const Fijo& f : fijos)
    if (p.rol == f.rol) return std::optional<Ruta>{Ruta(f.ruta)};
  // These roles carry a path of their own, which must pass `segura` before it is joined below the
  // role's folder: "source" with "img/a.png" lands at "source/img/a.png".
  for (std::string_view carpeta : {"source", "keys", "history", "store"}) {
    if (p.rol != carpeta) continue;
    auto s = segura(p.ruta);
    if (!s) return base::fallo(std::move(s).error());
    if (carpeta == "store")
      if (auto r = revisar_almacen(p, informe); !r) return base::fallo(std::move(r).error());
    return std::optional<Ruta>{Ruta(carpeta) / *s};
  }
  // A role that is not known fails the restore instead of being passed over.
  return base::fallo(Falla::con_ruta(T::RutaInsegura, p.rol));
}

// Reads the mask from /proc because umask() can only tell it by changing it, which other threads
// creating files would notice. "Umask:\t0022" is read from its seventh character as octal, giving
// 022; the same value serves when the line is not found.
mode_t umask_del_proceso() {
  std::ifstream status("/proc/self/status");
  std::string linea;
  while (std::getline(status, linea))
    if (linea.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(linea.substr(6), nullptr, 8));
  return 022;
}

// A fresh file below the private folder: created 0600, given its mode after its bytes.
Res<void> escribir_pieza(const Ruta& archivo, const Ruta& mostrado, const Pieza& p) {
  ::unlink(archivo.c_str());  // a later record for the same place wins
  // With O_EXCL and O_NOFOLLOW the bytes go into a file made by this call, not into something
  // already at that name.
  base::Descriptor fd(::open(archivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valido() || !escribir_todo_bytes(fd.get(), p.datos))
    return base::fallo(Falla::no_se_escribe(mostrado, error_sistema(errno)));
  ::fchmod(fd.get(), p.modo & 0777);
  return {};
}

// The bytes go below `trabajo`, while errors name the place below `dir`, the one the user knows.
Res<void> escribir_todo_en(const Ruta& trabajo, const Ruta& dir,
                           const std::vector<std::pair<const Pieza*, Ruta>>& plan) {
  for (const auto& [pieza, relativa] : plan) {
    const Ruta archivo = trabajo / relativa;
    std::error_code ec;
    std::filesystem::create_directories(archivo.parent_path(), ec);
    if (ec) return base::fallo(Falla::no_se_escribe((dir / relativa).parent_path(), ec.message()));
    if (auto r = escribir_pieza(archivo, dir / relativa, *pieza); !r) return r;
  }
  return {};
}

}  // namespace

// Accepts only a relative path that stays below the folder it is joined to. Parts are compared
// whole: "a/../b" is refused and "a..b" passes.
Res<Ruta> segura(std::string_view ruta) {
  const Falla insegura = Falla::con_ruta(T::RutaInsegura, base::utf8_reparado(ruta));
  if (ruta.empty() || ruta.front() == '/' || ruta.find('\\') != std::string_view::npos ||
      ruta.find('\0') != std::string_view::npos)
    return base::fallo(insegura);
  const auto ps = partes(ruta);
  if (ps.front() == ".") return base::fallo(insegura);
  for (std::string_view p : ps)
    if (p == "..") return base::fallo(insegura);
  return Ruta(ruta);
}

// Reads the backup, checks the target, plans each record's place, fills a work folder and renames
// it over the target. Nothing on disk is touched until the whole plan has been accepted.
Res<Restaurado> restaurar(const Ruta& archivo, const Ruta& dir) {
  auto leido = leer_respaldo(archivo);
  if (!leido) return base::fallo(std::move(leido).error());
  // These are references into `leido`, and `plan` keeps pointers to the pieces, so `leido` must
  // stay unchanged until the writing is done.
  auto& [informe, piezas] = *leido;

  // The target: absent, or an empty folder (through a link, the folder it names).
  Ruta objetivo = dir;
  std::optional<mode_t> modo_previo;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    // A target that is a regular file cannot be listed, so it sets `ec` and counts as occupied, as
    // does a folder with any entry in it.
    if (ec || it != std::filesystem::directory_iterator()) return base::fallo(Falla::con_ruta(T::DestinoOcupado, texto_de(dir)));
    // Kept for the new folder, which takes the old one's place and would otherwise have the 0700
    // that mkdtemp gives.
    modo_previo = st.st_mode & 07777;
    // The rename must replace the folder a link leads to; a folder cannot be renamed over the link
    // itself.
    objetivo = std::filesystem::canonical(dir, ec);
    if (ec) return base::fallo(Falla::con_ruta(T::DestinoOcupado, texto_de(dir)));
  }

  std::vector<std::pair<const Pieza*, Ruta>> plan;
  for (const Pieza& p : piezas) {
    auto d = destino(p, informe);
    if (!d) return base::fallo(std::move(d).error());
    if (*d) plan.emplace_back(&p, std::move(**d));
  }

  objetivo = objetivo.lexically_normal();
  // "web/" has an empty last part; dropping it gives "web", which the work folder's name needs.
  if (!objetivo.has_filename()) objetivo = objetivo.parent_path();
  Ruta padre = std::filesystem::absolute(objetivo).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(padre, ec);
  if (ec) return base::fallo(Falla::no_se_escribe(padre, ec.message()));
  quitar_trabajos_abandonados(padre);
  // For "/srv/web" this is "/srv/.web.restaurando-XXXXXX". Being beside the target lets one rename
  // finish the work, and `es_trabajo` recognises this very shape, so the two must change together.
  std::string plantilla = (padre / ("." + objetivo.filename().string() + ".restaurando-XXXXXX")).string();
  if (::mkdtemp(plantilla.data()) == nullptr) return base::fallo(Falla::no_se_escribe(padre, error_sistema(errno)));
  const Ruta trabajo = plantilla;
  const base::Descriptor cerrojo = bloquear_trabajo(trabajo);  // held until the folder is renamed or removed

  auto hecho = [&]() -> Res<void> {
    if (auto r = escribir_todo_en(trabajo, dir, plan); !r) return r;
    // One syncfs flushes every file just written. It comes before the rename, so that a crash
    // cannot leave the final name on a folder whose bytes did not reach the disk.
    base::Descriptor fd(::open(trabajo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valido() || ::syncfs(fd.get()) != 0) return base::fallo(Falla::no_se_escribe(dir, error_sistema(errno)));
    ::fchmod(fd.get(), modo_previo.value_or(0777 & ~umask_del_proceso()));
    // The system replaces an existing folder only if it is empty. Should something have appeared
    // in the target since the check above, the rename fails and the target is reported as
    // occupied, with its contents intact.
    if (::rename(trabajo.c_str(), objetivo.c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR)
        return base::fallo(Falla::con_ruta(T::DestinoOcupado, texto_de(dir)));
      return base::fallo(Falla::no_se_escribe(dir, error_sistema(errno)));
    }
    // Syncing the parent makes the new name itself last through a crash. A failure here is not
    // reported, because the restore is already in place.
    base::Descriptor carpeta(::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (carpeta.valido()) ::fsync(carpeta.get());
    return {};
  }();
  if (!hecho) {
    std::filesystem::remove_all(trabajo, ec);
    return base::fallo(std::move(hecho).error());
  }

  // The paths are built on `dir` as the caller wrote it, not on the resolved target, and each
  // optional one is set only if the backup had that role.
  Restaurado r;
  r.source = dir / "source";
  const auto tiene = [&](std::string_view rol) { return informe.piezas.contains(std::string(rol)); };
  if (tiene("users")) r.users = dir / "users.toml";
  if (tiene("store")) r.store = dir / "store";
  if (tiene("forms")) r.forms = dir / "functions" / "forms.kv";
  if (tiene("orders")) r.orders = dir / "functions" / "checkout.kv";
  if (tiene("history")) r.history = dir / "history";
  if (tiene("site-key")) r.key = dir / "site.key";
  // Moved last, because `tiene` looks into `informe` until here.
  r.informe = std::move(informe);
  return r;
}

}  // namespace pelmo_publicar::respaldo
