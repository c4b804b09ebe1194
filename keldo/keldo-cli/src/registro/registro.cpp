/*
 * Reads a binary access log made of frames of rows and offers three views of it: statistics, the
 * last lines, and JSON export. All three go through `recorrer`, which drives a visitor:
 * `nuevo_tramo` at the start of each frame, then the call operator for each row. The visitors
 * differ in what they hold until the end: counters, a queue of finished lines, or an output
 * buffer. On an unreadable frame the statistics and the last lines print nothing, while the export
 * still delivers the rows read before it.
 */
#include "keldo_cli/registro.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/utf8.hpp"
#include "foreign_weblog/acceso.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"
#include "lokia_localize/localize.hpp"

namespace keldo::registro {

namespace {

namespace acceso = keldo_red::acceso;
namespace tramos = keldo_red::tramos;

// Every row of every frame, in order; the first unreadable frame stops the walk with its text.
template <class PorFila>
base::Resultado<void, std::string> recorrer(const std::filesystem::path& archivo, PorFila&& por_fila) {
  auto lector = tramos::Lector::de_archivo(archivo);
  if (!lector) return base::fallo(lector.error().texto);
  while (auto tramo = lector->siguiente()) {
    if (!*tramo) return base::fallo(tramos::mensaje(tramo->error()));
    // Must come before the frame's rows: visitors reset what depends on the frame here, such as
    // the robot cache or the privacy level.
    por_fila.nuevo_tramo(**tramo);
    for (const tramos::Asiento& fila : (*tramo)->filas) por_fila(**tramo, fila);
  }
  return {};
}

// `plantilla` must hold exactly one conversion for a double. A result over 63 characters is cut.
std::string con_formato(const char* plantilla, double valor) {
  char texto[64];
  std::snprintf(texto, sizeof texto, plantilla, valor);
  return texto;
}

// Negative times are raised to 0, and the fraction of a second is dropped.
std::string sello(double segundos) {
  return acceso::sello_utc(static_cast<std::time_t>(std::max(0.0, segundos)));
}

// The first `n` characters of a text already made UTF-8.
std::string_view primeros(std::string_view texto, std::size_t n) {
  std::size_t i = 0;
  // Steps by whole characters so none is cut in half: for "año" and n = 2, `i` goes 1, then 3,
  // giving the three bytes of "añ".
  for (; i < texto.size() && n > 0; --n) i += std::max<std::size_t>(1, base::largo_utf8(texto.substr(i)));
  return texto.substr(0, std::min(i, texto.size()));
}

// Visitor that sums up the whole log for `estadisticas`. Every duration is kept, in microseconds,
// because percentiles need the sorted list; memory therefore grows with the number of rows.
struct Cuenta {
  std::uint64_t pedidos = 0, bytes = 0, robots = 0;
  // `desde` starts at the largest double so that the first row replaces it.
  double desde = std::numeric_limits<double>::max(), hasta = 0;
  std::map<std::uint16_t, std::uint64_t> codigos;
  std::map<std::string, std::uint64_t> terminales, hosts, rutas, agentes;
  std::vector<std::uint64_t> duraciones;
  // Whether each user agent of the current frame is a robot, by its index in the frame's
  // table: the test runs once per distinct agent.
  std::unordered_map<std::uint32_t, bool> robot_por_indice;

  // Agent indexes belong to one frame's table; the same number may mean another agent in the next,
  // so old verdicts must go.
  void nuevo_tramo(const tramos::Tramo&) { robot_por_indice.clear(); }

  void operator()(const tramos::Tramo& tramo, const tramos::Asiento& fila) {
    const acceso::Linea l = tramos::como_linea(tramo, fila);
    ++pedidos;
    bytes += l.tamano;
    desde = std::min(desde, l.ts);
    hasta = std::max(hasta, l.ts);
    ++codigos[l.estado];
    ++terminales[std::string(l.terminal)];
    ++hosts[std::string(l.host)];
    // Paths are counted without their query: "/a?x=1" and "/a" share one entry. With no question
    // mark, `find` gives npos and the whole text is taken.
    ++rutas[std::string(l.uri.substr(0, l.uri.find('?')))];
    if (l.agente && fila.agente) {
      ++agentes[std::string(*l.agente)];
      // The insertion doubles as the lookup: only an index not seen in this frame runs the robot
      // test, which then overwrites the provisional false.
      auto [pos, nuevo] = robot_por_indice.try_emplace(*fila.agente, false);
      if (nuevo) {
        foreign_weblog::Acceso solo_agente;
        solo_agente.agente = std::string(*l.agente);
        pos->second = solo_agente.es_robot();
      }
      if (pos->second) ++robots;
    }
    duraciones.push_back(fila.duracion_us);
  }
};

// Needs a sorted list that isn't empty, since size - 1 would wrap around at zero. The position is
// rounded down without interpolation: with five values, q = 0.5 gives index 2, and q = 0.99 gives
// 3.96, so index 3 and not the largest.
double percentil_ms(const std::vector<std::uint64_t>& ordenadas, double q) {
  const auto i = static_cast<std::size_t>(static_cast<double>(ordenadas.size() - 1) * q);
  return static_cast<double>(ordenadas[i]) / 1000.0;
}

void seccion(std::ostream& out, const char* titulo, const std::map<std::string, std::uint64_t>& tabla, std::size_t n) {
  out << "\n" << lokia_localize::t(titulo) << "\n";
  for (const auto& [clave, cuenta] : arriba(tabla, n)) {
    char numero[32];
    std::snprintf(numero, sizeof numero, "  %8llu  ", static_cast<unsigned long long>(cuenta));
    // Made displayable first, because `primeros` counts characters in valid UTF-8. The view points
    // into a temporary string that lives until the end of this statement.
    out << numero << primeros(base::utf8_mostrable(clave), 110) << "\n";
  }
}

}  // namespace

// The returned views point at the keys of `tabla`, so the map must outlive the result and its
// entries must not be erased meanwhile.
std::vector<std::pair<std::string_view, std::uint64_t>> arriba(const std::map<std::string, std::uint64_t>& tabla,
                                                               std::size_t n) {
  std::vector<std::pair<std::string_view, std::uint64_t>> filas(tabla.begin(), tabla.end());
  // The map is already in key order, so a stable sort by count keeps ties by key.
  std::stable_sort(filas.begin(), filas.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (filas.size() > n) filas.resize(n);
  return filas;
}

base::Resultado<void, std::string> estadisticas(const std::filesystem::path& archivo, std::ostream& out) {
  lokia_localize::init();
  Cuenta c;
  if (auto r = recorrer(archivo, c); !r) return r;
  // Leaving here on an empty log also protects the division by `pedidos` and the percentiles
  // below.
  if (c.pedidos == 0) {
    out << lokia_localize::t("keldo-log-empty") << "\n";
    return {};
  }
  // `percentil_ms` picks by position, so the durations must be in order before it is called.
  std::sort(c.duraciones.begin(), c.duraciones.end());
  const std::string n = std::to_string(c.pedidos), desde = sello(c.desde), hasta = sello(c.hasta);
  const std::string mb = con_formato("%.1f", static_cast<double>(c.bytes) / 1000000.0);
  const std::string pct = con_formato("%.1f", static_cast<double>(c.robots) * 100.0 / static_cast<double>(c.pedidos));
  const std::string p50 = con_formato("%.2f", percentil_ms(c.duraciones, 0.5));
  const std::string p99 = con_formato("%.2f", percentil_ms(c.duraciones, 0.99));
  out << lokia_localize::t_args("keldo-log-span", {{"n", n}, {"desde", desde}, {"hasta", hasta}}) << "\n"
      << lokia_localize::t_args("keldo-log-bytes", {{"mb", mb}}) << "\n"
      << lokia_localize::t_args("keldo-log-robots", {{"pct", pct}}) << "\n"
      << lokia_localize::t_args("keldo-log-latency", {{"p50", p50}, {"p99", p99}}) << "\n"
      << "\n" << lokia_localize::t("keldo-log-codes") << "\n";
  for (const auto& [codigo, cuenta] : c.codigos) out << "  " << codigo << "  " << cuenta << "\n";
  seccion(out, "keldo-log-terminals", c.terminales, 10);
  seccion(out, "keldo-log-hosts", c.hosts, 10);
  seccion(out, "keldo-log-paths", c.rutas, 15);
  seccion(out, "keldo-log-agents", c.agentes, 10);
  out.flush();
  return {};
}

base::Resultado<void, std::string> cola(const std::filesystem::path& archivo, std::uint64_t n, std::ostream& out) {
  // Grows as records arrive and keeps at most n, so a huge n costs nothing up front.
  struct Ultimas {
    std::uint64_t n;
    std::deque<std::string> lineas;
    void nuevo_tramo(const tramos::Tramo&) {}
    void operator()(const tramos::Tramo& tramo, const tramos::Asiento& fila) {
      const acceso::Linea l = tramos::como_linea(tramo, fila);
      std::string linea = sello(l.ts);
      linea += ' ';
      linea += acceso::truncar(l.cliente, acceso::Privacidad::Full).value_or("-");
      linea += ' ' + std::to_string(l.estado) + ' ';
      // Method, host, URI and agent come from clients, so they are made displayable before
      // reaching a terminal.
      linea += base::utf8_mostrable(l.metodo) + ' ' + base::utf8_mostrable(l.host) + ' ' + base::utf8_mostrable(l.uri);
      linea += ' ' + con_formato("%.1f", l.duracion * 1000.0) + "ms ";
      linea += l.agente ? base::utf8_mostrable(*l.agente) : std::string("-");
      // The oldest line leaves before the new one enters: with n = 2, the third row drops the
      // first and leaves the second and third.
      if (n > 0 && lineas.size() == n) lineas.pop_front();
      lineas.push_back(std::move(linea));
    }
  } ultimas{n, {}};
  if (auto r = recorrer(archivo, ultimas); !r) return r;
  for (const std::string& linea : ultimas.lineas) {
    // Stops at the first failed write, for example when the reader of a pipe has gone.
    if (!(out << linea << '\n')) break;
  }
  out.flush();
  return {};
}

base::Resultado<void, std::string> exportar(const std::filesystem::path& archivo, std::ostream& out) {
  // JSON lines go out exactly as the server writes them, gathered into 8 KiB writes.
  struct Exportar {
    std::ostream& out;
    std::string bufer;
    acceso::Privacidad privacidad = acceso::Privacidad::Truncated;
    void nuevo_tramo(const tramos::Tramo& tramo) {
      // The level is stored as a bare number in the frame. One above `None` matches no level and
      // is treated as `Truncated`, so an unknown value never leads to full addresses.
      privacidad = tramo.privacidad <= static_cast<std::uint8_t>(acceso::Privacidad::None)
                       ? static_cast<acceso::Privacidad>(tramo.privacidad)
                       : acceso::Privacidad::Truncated;
    }
    void operator()(const tramos::Tramo& tramo, const tramos::Asiento& fila) {
      if (!out) return;  // the reader went away: nothing more to write
      acceso::json_en(bufer, tramos::como_linea(tramo, fila), privacidad);
      bufer += '\n';
      // Checked after a complete row is added, so a write can exceed 8192 bytes but never splits a
      // line.
      if (bufer.size() >= 8192) volcar();
    }
    void volcar() {
      if (out) out.write(bufer.data(), static_cast<std::streamsize>(bufer.size()));
      bufer.clear();
    }
  } exportar{out, {}};
  auto r = recorrer(archivo, exportar);
  // Writes the remainder under 8 KiB. It runs even when the walk failed, so the rows before the
  // bad frame still come out ahead of the error.
  exportar.volcar();
  out.flush();
  return r;
}

}  // namespace keldo::registro
