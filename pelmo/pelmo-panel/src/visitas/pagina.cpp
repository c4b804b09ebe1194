/*
 * Serves the visits page from the access log and its older pieces. pagina_visitas works out the
 * period and the host, accesos gathers this site's entries, and contar and pintar turn them into
 * HTML. Parsed old pieces stay in panel.tramos_leidos, which requests share under its mutex; the
 * live file is parsed anew each time.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "foreign_weblog/acceso.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/visitas.hpp"

namespace pelmo_panel::visitas {

namespace fs = std::filesystem;

namespace {

// 7, 30 or 90 as written (one "+" and leading zeros allowed); anything else is 30.
std::uint64_t periodo(const forma::Campos& consulta) {
  const auto it = consulta.find("days");
  if (it == consulta.end()) return 30;
  std::string_view v = it->second;
  // from_chars accepts no plus sign, so one is removed first; "++7" still fails and gives 30.
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // fin must reach the end: "7d" parses as 7 but leaves the d, and so counts as 30.
  if (v.empty() || ec != std::errc() || fin != v.data() + v.size()) return 30;
  return n == 7 || n == 90 ? n : 30;
}

}  // namespace

// desde only goes to tramos, to choose files; no entry is dropped here for its age.
base::Resultado<visitas::Accesos, std::string> accesos(Panel& panel, const fs::path& registro, fs::file_time_type desde,
                                                       std::string_view host) {
  visitas::Accesos r;
  for (const fs::path& ruta : visitas::tramos(registro, desde)) {
    const bool vivo = ruta == registro;  // the file being written: read afresh every time
    // keldo prunes old pieces as it rotates: one gone since the listing is no longer the log.
    auto ido = [&] {
      // symlink_status does not follow links, so a dangling link counts as present and its error
      // is reported. The live file is never excused: if it is missing, the call fails.
      std::error_code ec;
      return !vivo && fs::symlink_status(ruta, ec).type() == fs::file_type::not_found;
    };
    std::error_code ec;
    // Taken before reading: if the piece changes in between, the cache keeps the older time and
    // the next request reads it again.
    const auto cuando = fs::last_write_time(ruta, ec);
    if (ec) {
      if (ido()) continue;
      return base::fallo(ruta.string() + ": " + ec.message());
    }
    if (!vivo) {
      std::lock_guard l(panel.tramos_leidos->m);
      const auto it = panel.tramos_leidos->tramos.find(ruta);
      // The host is compared too, because the stored entries are already filtered by it.
      if (it != panel.tramos_leidos->tramos.end() && it->second.modificado == cuando && it->second.host == host) {
        r.partes.push_back(it->second.registros);
        r.ilegibles += it->second.ilegibles;
        continue;
      }
    }
    auto texto = visitas::leer_tramo(ruta);
    if (!texto) {
      if (ido()) continue;
      return base::fallo(ruta.string() + ": " + texto.error());
    }
    auto lectura = foreign_weblog::leer(*texto);
    // The cache and the result share this vector, so it must not change once stored.
    auto propios = std::make_shared<std::vector<foreign_weblog::Acceso>>();
    for (auto& a : lectura.accesos)
      if (visitas::del_sitio(a, host)) propios->push_back(std::move(a));
    if (!vivo) {
      // The lock is not held while reading and parsing. Two requests may parse the same piece, and
      // the later one simply overwrites the entry.
      std::lock_guard l(panel.tramos_leidos->m);
      panel.tramos_leidos->tramos.insert_or_assign(
          ruta, visitas::Tramo{cuando, std::string(host), lectura.ilegibles, propios});
    }
    r.partes.push_back(std::move(propios));
    r.ilegibles += lectura.ilegibles;
  }
  return r;
}

Respuesta pagina_visitas(Panel& panel, const Pedido& p) {
  // The caller must see to it that p.sesion and config.registro_accesos are set, as both are
  // dereferenced here.
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  auto leido = panel.proyecto();
  if (!leido) return html(500, "");
  const std::string& url = leido->proyecto.sitio.url;
  std::string host = pelmo_core::host_de(url);
  if (host.starts_with("www.")) host.erase(0, 4);
  const std::uint64_t dias = periodo(p.consulta);
  const std::chrono::seconds periodo_s(static_cast<std::int64_t>(dias) * 86400);
  // File times and log entries use different clocks, whose epochs may differ, so the start of the
  // period is worked out once for each.
  const fs::file_time_type desde = fs::file_time_type::clock::now() - periodo_s;
  const auto ahora_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t desde_s = std::max<std::int64_t>(0, ahora_s - periodo_s.count());
  auto leidos = accesos(panel, *panel.config.registro_accesos, desde, host);
  if (!leidos)
    return html(200, marco(p, p.t("pelmo-visits"),
                           "<p class=error>" +
                               forma::esc(p.ta("pelmo-visits-unreadable", {{"error", leidos.error()}})) + "</p>"));
  const auto informe = visitas::contar(*leidos, host, desde_s);
  return html(200, marco(p, p.t("pelmo-visits"), visitas::pintar(p, informe, dias, url)));
}

}  // namespace pelmo_panel::visitas
