/*
 * Turns a site's web access logs into visit figures. `tramos` lists the live log with its rotated
 * pieces, `leer_tramo` brings one piece to UTF-8 text, and `contar` takes records already parsed
 * and adds up those `del_sitio` accepts, grouped by the UTC day that `dia` gives. The functions
 * share no state: what one returns reaches the next through the caller.
 */
#include "pelmo_panel/visitas.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/archivo.hpp"
#include "base/utf8.hpp"
#include "foreign_weblog/resumen.hpp"
#include "keldo_core/marcha.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_panel::visitas {

namespace fs = std::filesystem;

namespace {

// More text than any day of a site's log: a piece inflating past it is taken as hostile.
constexpr std::size_t kTopeTexto = std::size_t{1} << 30;

base::Resultado<std::string, std::string> inflar(base::VistaBytes gz) {
  z_stream z{};
  // 15 is the largest window; the added 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return base::fallo(std::string("zlib: out of memory"));
  std::string texto;
  z.next_in = const_cast<Bytef*>(gz.data());
  // `avail_in` is narrower than `size_t`, so the input goes in slices of at most 1 GiB; `resto`
  // counts the bytes not yet handed over.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(gz.size(), 1u << 30));
  std::size_t resto = gz.size() - z.avail_in;
  std::string error;
  char bloque[1 << 16];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(bloque);
    z.avail_out = sizeof bloque;
    const int r = inflate(&z, Z_NO_FLUSH);
    // Appended before `r` is judged, since the call that ends a member may also deliver its last
    // bytes.
    texto.append(bloque, sizeof bloque - z.avail_out);
    if (texto.size() > kTopeTexto) {
      error = "more than 1 GiB of text";
      break;
    }
    // Refilled before `r` is judged, so that below `avail_in == 0` means the whole input is spent.
    // `next_in` has already advanced to the next slice.
    if (z.avail_in == 0 && resto > 0) {
      const auto n = std::min<std::size_t>(resto, 1u << 30);
      z.avail_in = static_cast<uInt>(n);
      resto -= n;
    }
    if (r == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);  // gzip allows members one after another
      continue;
    }
    if (r == Z_OK || (r == Z_BUF_ERROR && z.avail_in > 0)) continue;  // the latter: input refilled
    // Truncated or empty input ends here: no bytes left, no progress possible, and no end of
    // stream seen.
    error = r == Z_BUF_ERROR ? "unexpected end of compressed data" : z.msg ? z.msg : "corrupt compressed data";
    break;
  }
  inflateEnd(&z);
  if (!error.empty()) return base::fallo(std::move(error));
  return texto;
}

}  // namespace

// `registro` comes first whatever its age, even if it doesn't exist. For "access.log" the others
// are siblings such as "access-1.log" or "access-1.log.gz", in directory order, which is
// unspecified.
std::vector<fs::path> tramos(const fs::path& registro, fs::file_time_type desde) {
  std::vector<fs::path> lista{registro};
  const fs::path carpeta = registro.parent_path();
  const std::string tallo = registro.stem().string();
  if (carpeta.empty() || tallo.empty()) return lista;
  const std::string prefijo = tallo + "-";
  const std::string ext = registro.extension().string();
  const std::string gz = ext + ".gz";
  std::error_code ec;
  fs::directory_iterator it(carpeta, ec);
  if (ec) return lista;
  std::vector<std::pair<fs::path, std::string>> vistos;
  std::set<std::string, std::less<>> nombres;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string nombre = base::utf8_reparado(it->path().filename().string());
    if (!nombre.starts_with(prefijo) || nombre.ends_with(".part")) continue;
    if (!nombre.ends_with(gz) && !nombre.ends_with(ext)) continue;
    std::error_code em;
    const auto cuando = fs::last_write_time(it->path(), em);
    // A piece last written before `desde` has no later requests to offer; one whose time can't be
    // read is passed over too.
    if (em || cuando < desde) continue;
    nombres.insert(nombre);
    vistos.emplace_back(it->path(), nombre);
  }
  // With both "x.log" and "x.log.gz" present only the latter is read, or its visits would count
  // twice. This needs a second pass because either may be listed first.
  for (auto& [ruta, nombre] : vistos)
    if (!nombres.contains(nombre + ".gz")) lista.push_back(std::move(ruta));
  return lista;
}

base::Resultado<std::string, std::string> leer_tramo(const fs::path& ruta) {
  auto bytes = base::leer_archivo(ruta);
  if (!bytes) return base::fallo(std::error_code(bytes.error().codigo, std::generic_category()).message());
  if (ruta.extension() == ".gz") {
    auto texto = inflar(*bytes);
    if (!texto) return texto;
    if (!base::utf8_valido(*texto)) return base::fallo(std::string("the text is not UTF-8"));
    return texto;
  }
  return base::utf8_reparado(base::como_texto(*bytes));
}

bool del_sitio(const foreign_weblog::Acceso& a, std::string_view host) {
  if (!a.host) return false;
  const std::string h = keldo_core::marcha::host_canonico(*a.host);
  return h == host || (h.size() == host.size() + 4 && h.starts_with("www.") && std::string_view(h).substr(4) == host);
}

std::string dia(std::int64_t segundos) {
  // Days to a proleptic Gregorian date, in 400-year eras.
  std::int64_t z = (segundos >= 0 ? segundos : segundos - 86399) / 86400 + 719468;
  // Division truncates toward zero, so negatives are shifted first to round down: second -1 falls
  // on 1969-12-31.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years here start in March, which puts the leap day last. Second 0 gives z 719468, era 4, doe
  // 135080, yoe 369, doy 306 and mp 10: January 1, with the year raised to 1970.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char t[80];
  std::snprintf(t, sizeof t, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return t;
}

Informe contar(const Accesos& accesos, std::string_view host, std::int64_t desde) {
  struct Cuenta {
    std::uint64_t vistas = 0;
    std::unordered_set<std::string> direcciones;
  };
  Informe inf;
  inf.ilegibles = accesos.ilegibles;
  std::map<std::string, Cuenta> dias, rutas;
  std::unordered_set<std::string> todas;
  std::map<std::string, std::uint64_t> referentes;
  const std::string sufijo = "." + std::string(host);
  for (const Registros& parte : accesos.partes) {
    for (const foreign_weblog::Acceso& a : *parte) {
      if (a.ts < desde) continue;
      const bool sitio = del_sitio(a, host);
      if (!sitio) continue;
      // Counted before the page test, so `robots` includes requests of every kind while `vistas`
      // holds pages only.
      if (a.es_robot()) {
        ++inf.robots;
        continue;
      }
      // 304 counts as a view: the browser shows the copy it already has.
      const bool bien = (a.estado >= 200 && a.estado <= 299) || a.estado == 304;
      const bool pagina = (a.ruta.ends_with('/') || a.ruta.ends_with(".html")) && !a.ruta.starts_with("/_");
      if (a.metodo != "GET" || !bien || !pagina) continue;
      ++inf.vistas;
      todas.insert(a.ip);
      Cuenta& d = dias[dia(a.ts)];
      ++d.vistas;
      d.direcciones.insert(a.ip);
      Cuenta& r = rutas[a.ruta];
      ++r.vistas;
      r.direcciones.insert(a.ip);
      std::string de = a.referer ? pelmo_core::host_de(*a.referer) : std::string();
      if (de.starts_with("www.")) de.erase(0, 4);
      // The dot in `sufijo` keeps "otherexample.org" from passing as a subdomain of "example.org".
      if (de.empty() || de == host || de.ends_with(sufijo))
        ++inf.directas;
      else
        ++referentes[de];
    }
  }
  for (const auto& [d, c] : dias) inf.por_dia.emplace(d, std::pair{c.vistas, std::uint64_t{c.direcciones.size()}});
  for (const auto& [ruta, c] : rutas) inf.paginas.push_back({ruta, c.vistas, c.direcciones.size()});
  // Stable over the map's order, so pages with equal views stay sorted by path, and the cut to 25
  // is repeatable.
  std::ranges::stable_sort(inf.paginas, [](const Pagina& a, const Pagina& b) { return a.vistas > b.vistas; });
  if (inf.paginas.size() > 25) inf.paginas.resize(25);
  // Summing the days or pages instead would count a returning address more than once.
  inf.direcciones = todas.size();
  inf.referentes = foreign_weblog::resumen::top(std::move(referentes), 15);
  return inf;
}

}  // namespace pelmo_panel::visitas
