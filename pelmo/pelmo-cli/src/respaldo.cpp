/*
 * Runs the backup, verify and restore verbs and words their results for the terminal. The work
 * itself is done by pelmo_publicar::respaldo, which hands back either a report or a typed failure.
 * Reports are printed as a summary line, then the pieces by role, then the root hash; failures
 * pass through falla to become one translated message. After a restore, a ready-to-paste command
 * for starting the panel follows.
 */
#include "pelmo_cli/respaldo.hpp"

#include <chrono>
#include <cstdio>

#include "base/utf8.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"

namespace pelmo::respaldo {

namespace pr = pelmo_publicar::respaldo;

namespace {

using Reloj = std::chrono::steady_clock;

// One decimal is enough for seconds and megabytes; snprintf cuts anything that would overflow the
// buffer.
std::string un_decimal(double v) {
  char texto[64];
  std::snprintf(texto, sizeof texto, "%.1f", v);
  return texto;
}

// Measured on the steady clock, so a change of the system time during a long backup does not
// distort it.
std::string segundos_desde(Reloj::time_point inicio) {
  return un_decimal(std::chrono::duration<double>(Reloj::now() - inicio).count());
}

// Texts a backup file carries (its host, tree name, record paths) are outside input: shown
// with control characters as U+FFFD, never as escape sequences for the terminal.
std::string del_respaldo(std::string_view texto) { return base::utf8_mostrable(texto); }

void raiz(const pr::Informe& informe) {
  consola::hecho(ta("pelmo-backup-root", {{"root", del_respaldo(informe.raiz)}}));
}

// The command that starts the panel on a restored folder, each word quoted for the shell: the
// tree name comes from the backup.
std::string orden_panel(const pr::Restaurado& r) {
  std::string orden = "  pelmo panel --source " + para_shell(visible(r.source));
  if (r.users) orden += " --users " + para_shell(visible(*r.users));
  // The two options go together: a store is of use to the command only with the tree name, which
  // the backup may lack.
  if (r.store && r.informe.meta.arbol)
    orden += " --store " + para_shell(visible(*r.store)) + " --tree " + para_shell(*r.informe.meta.arbol);
  // Holds pointers into r, so nothing is copied, and r must outlive the loop. Each option text
  // brings its own spaces.
  const std::pair<const char*, const std::optional<std::filesystem::path>*> resto[] = {
      {" --forms ", &r.forms}, {" --orders ", &r.orders}, {" --history ", &r.history}, {" --key ", &r.key}};
  for (const auto& [opcion, ruta] : resto)
    if (*ruta) orden += opcion + para_shell(visible(**ruta));
  return orden + " --listen 127.0.0.1:8041";
}

}  // namespace

// Works on a copy so that every text field can be cleaned once, before the switch, rather than in
// each case. A new failure kind needs its own case here, or the user gets an empty message.
std::string falla(const pr::Falla& falla_cruda) {
  using T = pr::Falla::Tipo;
  pr::Falla f = falla_cruda;
  for (std::string* t : {&f.ruta, &f.error, &f.rol, &f.arbol}) *t = del_respaldo(*t);
  switch (f.tipo) {
    case T::NoSeLee: return ta("pelmo-backup-err-read", {{"path", f.ruta}, {"error", f.error}});
    case T::NoSeEscribe: return ta("pelmo-backup-err-write", {{"path", f.ruta}, {"error", f.error}});
    case T::NoEsRespaldo: return lokia_localize::t("pelmo-backup-err-not-backup");
    case T::VersionAjena: return ta("pelmo-backup-err-version", {{"v", std::to_string(f.version)}});
    case T::Incompleto: return lokia_localize::t("pelmo-backup-err-truncated");
    case T::Danado: return ta("pelmo-backup-err-broken", {{"role", f.rol}, {"path", f.ruta}});
    case T::RaizDistinta: return lokia_localize::t("pelmo-backup-err-root");
    case T::RutaInsegura: return ta("pelmo-backup-err-unsafe-path", {{"path", f.ruta}});
    case T::DestinoOcupado: return ta("pelmo-backup-err-dest-not-empty", {{"path", f.ruta}});
    case T::ArbolVacio: return ta("pelmo-backup-err-tree-unpublished", {{"tree", f.arbol}});
    case T::AlmacenInfiel: return ta("pelmo-backup-err-store", {{"path", f.ruta}});
    case T::KvIlegible: return ta("pelmo-backup-err-kv", {{"path", f.ruta}, {"error", f.error}});
  }
  return {};
}

// Kilobytes are rounded up so that a small piece does not show as 0: 1 byte gives 1, 1024 give 1
// and 1025 give 2. Only an empty piece shows 0.
void piezas(const pr::Informe& informe) {
  for (const auto& [rol, cuenta] : informe.piezas)
    consola::hecho("  " + ta("pelmo-backup-piece", {{"role", del_respaldo(rol)},
                                                    {"files", std::to_string(cuenta.registros)},
                                                    {"kb", std::to_string((cuenta.bytes + 1023) / 1024)}}));
}

// Sums records and bytes over all roles; the second text is in units of 1048576 bytes, so 1572864
// bytes read "1.5".
std::pair<std::string, std::string> totales(const pr::Informe& informe) {
  std::uint64_t registros = 0, bytes = 0;
  for (const auto& [rol, cuenta] : informe.piezas) {
    registros += cuenta.registros;
    bytes += cuenta.bytes;
  }
  return {std::to_string(registros), un_decimal(static_cast<double>(bytes) / 1048576.0)};
}

// The time covers writing the archive, as the clock starts before the call and is read when the
// summary is made.
base::Resultado<void, std::string> respaldar(const pr::Piezas& p, const std::filesystem::path& archivo) {
  const auto inicio = Reloj::now();
  auto informe = pr::respaldar(p, archivo);
  if (!informe) return base::fallo(falla(informe.error()));
  const auto [archivos, mb] = totales(*informe);
  consola::hecho(ta("pelmo-backup-done",
                    {{"path", visible(archivo)}, {"files", archivos}, {"mb", mb}, {"s", segundos_desde(inicio)}}));
  piezas(*informe);
  raiz(*informe);
  return {};
}

base::Resultado<void, std::string> restaurar(const std::filesystem::path& archivo,
                                             const std::optional<std::filesystem::path>& dir, bool revisar) {
  const auto inicio = Reloj::now();
  // Without a target folder there is nowhere to restore to, so the archive is only verified, as if
  // that had been asked for. Nothing is written on this path.
  if (revisar || !dir) {
    auto informe = pr::verificar(archivo);
    if (!informe) return base::fallo(falla(informe.error()));
    const auto [archivos, mb] = totales(*informe);
    consola::hecho(
        ta("pelmo-backup-verified", {{"host", del_respaldo(informe->meta.host)}, {"files", archivos}, {"mb", mb}}));
    piezas(*informe);
    raiz(*informe);
    return {};
  }
  auto r = pr::restaurar(archivo, *dir);
  if (!r) return base::fallo(falla(r.error()));
  const auto [archivos, mb] = totales(r->informe);
  consola::hecho(ta("pelmo-restore-done",
                    {{"dir", visible(*dir)}, {"files", archivos}, {"mb", mb}, {"s", segundos_desde(inicio)}}));
  piezas(r->informe);
  raiz(r->informe);
  consola::hecho(lokia_localize::t("pelmo-restore-next"));
  consola::hecho(orden_panel(*r));
  // Forms and orders are the parts tied to functions, so the hint about their folder appears only
  // if one of them was restored.
  if (r->forms || r->orders) consola::hecho(ta("pelmo-restore-functions", {{"dir", visible(*dir / "functions")}}));
  return {};
}

}  // namespace pelmo::respaldo
