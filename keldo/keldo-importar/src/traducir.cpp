/*
 * Translates a block of directives into routes in three passes. The first finds the `root` in
 * force; the second turns the other directives into pieces with their matcher conditions, except
 * `log` and `tls`, which write to the context; the third walks the sorted pieces, adds the scope's
 * condition and the negations of earlier pieces of the same group, and hands each to `Traductor`,
 * which appends the routes. A nested block comes back to `traducir` through `anidado`, with a
 * narrower scope and the same `Contexto`, so reports and charges build up across levels.
 */
#include "keldo_importar/traducir.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>

#include "comun.hpp"

namespace keldo_importar {

namespace m = keldo_core::modelo;
namespace a = keldo_core::modelo::accion;
using keldo_core::patron::Patron;
using keldo_core::plantilla::Plantilla;

namespace {

// One past the last index of the table, so a name it lacks sorts after the names it has.
constexpr std::size_t kSinIndice = ORDEN_DIRECTIVAS.size();

// `handle_path` is ordered as `handle`.
std::string_view nombre_de_orden(std::string_view nombre) { return nombre == "handle_path" ? "handle" : nombre; }

// `handle_path` gets the index of `handle`, so the two are sorted among each other by path length
// instead of one kind before the other.
std::size_t indice(std::string_view nombre) {
  nombre = nombre_de_orden(nombre);
  for (std::size_t i = 0; i < ORDEN_DIRECTIVAS.size(); ++i)
    if (ORDEN_DIRECTIVAS[i] == nombre) return i;
  return kSinIndice;
}

// Names that return the same group exclude each other within a block: the first whose condition
// holds is the one that runs. `handle` and `handle_path` share a group; a null result means the
// directive excludes nothing.
const char* grupo(std::string_view nombre) {
  if (nombre == "handle" || nombre == "handle_path") return "handle";
  if (nombre == "rewrite") return "rewrite";
  return nullptr;
}

std::vector<std::string> renglon_de(const Directiva& d) {
  std::vector<std::string> r{d.nombre};
  r.insert(r.end(), d.args.begin(), d.args.end());
  return r;
}

std::string unir(const std::vector<std::string>& palabras) {
  std::string s;
  for (std::size_t i = 0; i < palabras.size(); ++i) s += (i == 0 ? "" : " ") + palabras[i];
  return s;
}

// A condition no request meets: an undefined matcher must not widen what a directive covers.
Coincide nunca() {
  Coincide c;
  // The explicit length matters: the text starts with a NUL byte, and a constructor that reads up
  // to the terminator would yield an empty string. An HTTP method is a token and cannot contain
  // that byte.
  c.method.push_back(std::string("\0nunca", 6));
  return c;
}

// Decides whether the first argument selects requests or belongs to the directive. `redir /viejo
// /nuevo` has a matcher, while in `redir /nuevo` the lone path is the destination. The paths of
// `try_files` are candidates, so there just `*` or an `@name` counts as a matcher.
bool es_token_matcher(const Directiva& d) {
  if (d.args.empty()) return false;
  const std::string& t = d.args.front();
  if (!(t == "*" || t.starts_with('/') || t.starts_with('@'))) return false;
  const bool unico = d.args.size() == 1;
  if (unico && (d.nombre == "file_server" || d.nombre == "rewrite" || d.nombre == "respond" || d.nombre == "redir"))
    return false;
  if (d.nombre == "try_files" && t.starts_with('/')) return false;
  return true;
}

// A size with an optional unit (k, M, G, T; "i" for powers of 1024; "B" bytes) in whole MiB,
// rounded up and at least 1; a bare number is MiB already.
std::optional<uint64_t> megas(std::string_view texto) {
  // `100MB` is 100,000,000 bytes, or 95.4 MiB, and gives 96; `10MiB` gives 10. The letters at the
  // end are split off first, then the `i` picks the base and a final `b` is dropped before the
  // prefix is looked up.
  std::size_t fin = texto.size();
  while (fin > 0 && std::isalpha(static_cast<unsigned char>(texto[fin - 1]))) --fin;
  std::string_view numero = texto.substr(0, fin);
  std::string unidad;
  for (char c : texto.substr(fin)) unidad += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (numero.starts_with('+')) numero.remove_prefix(1);
  if (numero.empty() || numero.find_first_not_of("0123456789.") != std::string_view::npos ||
      std::count(numero.begin(), numero.end(), '.') > 1 || numero == ".")
    return std::nullopt;
  if (unidad.empty()) {
    if (numero.find('.') != std::string_view::npos) return std::nullopt;
    return leer_u64(numero);
  }
  long double base = 1000;
  if (unidad.size() >= 2 && unidad[1] == 'i') base = 1024;
  const std::string_view sin_b = unidad.ends_with('b') ? std::string_view(unidad).substr(0, unidad.size() - 1)
                                                       : std::string_view(unidad);
  static constexpr std::string_view kPrefijos = "kmgt";
  long double bytes = std::strtold(std::string(numero).c_str(), nullptr);
  if (sin_b.empty()) {
    // plain bytes
  } else if (const auto p = kPrefijos.find(sin_b.front());
             p != std::string_view::npos && (sin_b.size() == 1 || sin_b == std::string{sin_b.front(), 'i'})) {
    // The position in `kPrefijos` plus one is the exponent: `k` is the base to the first power,
    // `g` to the third.
    bytes *= std::pow(base, static_cast<long double>(p + 1));
  } else {
    return std::nullopt;
  }
  const long double mib = std::ceil(bytes / (1024.0L * 1024.0L));
  // Converting a value beyond the range of `uint64_t` is undefined, and this bound lies just under
  // 2^64. The negated comparison also refuses a NaN.
  if (!(mib < 1.8e19L)) return std::nullopt;
  return std::max<uint64_t>(1, static_cast<uint64_t>(mib));
}

// Reads a `log` block over defaults of 100 MB, 10 files and 90 days, and goes back to a default
// when its value cannot be read. The result is an entry in the import's log list and its name in
// `registro_sitio`. `format json` needs no report because the entry is written with that format.
void traducir_log(const Directiva& d, Contexto& ctx) {
  if (!d.bloque) {
    decir(ctx, d.linea, "log sin bloque: va a la salida estándar, keldo no la registra");
    return;
  }
  uint64_t roll_mb = 100;
  uint32_t roll_keep = 10, roll_keep_days = 90;
  std::optional<std::string> archivo;
  auto primero = [](const Directiva& x) { return x.args.empty() ? std::string() : x.args.front(); };
  for (const Directiva& l : *d.bloque) {
    if (l.nombre == "output" && primero(l) == "file") {
      // An `output file` without a path clears an earlier one, and the block then ends in the
      // report below.
      archivo = l.args.size() > 1 ? std::optional(l.args[1]) : std::nullopt;
      if (archivo) marcadores(ctx.sin_decir, l.linea, *archivo);
      if (!l.bloque) continue;
      for (const Directiva& o : *l.bloque) {
        if (o.nombre == "roll_size") {
          roll_mb = megas(primero(o)).value_or(100);
        } else if (o.nombre == "roll_keep") {
          auto v = leer_u64(primero(o));
          roll_keep = v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : 10;
        } else if (o.nombre == "roll_keep_for") {
          const std::string horas = primero(o);
          std::string_view h = horas;
          while (h.ends_with('h')) h.remove_suffix(1);
          auto v = leer_u64(h);
          // Hours become whole days by integer division: `720h` gives 30 and `36h` gives 1.
          roll_keep_days = v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v / 24) : 90;
        } else {
          decir(ctx, o.linea, "opción «" + o.nombre + "» de output file");
        }
      }
    } else if (l.nombre == "format" && primero(l) == "json") {
    } else {
      decir(ctx, l.linea, "opción «" + l.nombre + "» de log");
    }
  }
  if (!archivo) {
    decir(ctx, d.linea, "log sin output file");
    return;
  }
  const std::filesystem::path ruta(*archivo);
  const std::string nombre_archivo = ruta.filename().string();
  // `/var/log/sitio.log` gives the name `sitio`. A path without a usable file name, such as one
  // ending in a slash, gets a fixed name instead.
  std::string nombre = nombre_archivo.empty() || nombre_archivo == "." || nombre_archivo == ".."
                           ? std::string("registro")
                           : ruta.stem().string();
  // Sites that write to the same file share one entry, since a name already in the list is not
  // added again.
  if (std::none_of(ctx.registros.begin(), ctx.registros.end(), [&](const m::Registro& r) { return r.name == nombre; }))
    ctx.registros.push_back(m::Registro{nombre, *archivo, m::Privacidad::Full, roll_mb, roll_keep, roll_keep_days,
                                        m::Formato::Json});
  ctx.registro_sitio = std::move(nombre);
}

// Two arguments are the certificate and key files, and `internal` asks for an internal
// certificate. An argument with an `@` is the contact email, which goes to the whole import and
// not just to this site. A block is reported, but the arguments beside it still apply.
void traducir_tls(const Directiva& d, Contexto& ctx) {
  if (d.args.size() <= 2)
    for (const std::string& x : d.args) marcadores(ctx.sin_decir, d.linea, x);
  if (d.args.size() == 2)
    ctx.tls_sitio = m::TlsSitio::archivos(d.args[0], d.args[1]);
  else if (d.args.size() == 1 && d.args[0] == "internal")
    ctx.tls_sitio = m::TlsSitio{m::TlsSitio::Tipo::Internal, {}, {}};
  else if (d.args.size() == 1 && d.args[0].find('@') != std::string::npos)
    ctx.email = d.args[0];
  else
    decir(ctx, d.linea, "forma de tls");
  if (d.bloque) decir(ctx, d.linea, "tls con bloque de opciones");
}

// Counts lines at all depths: a block of two lines, one of which holds a block of three, counts 5.
std::size_t lineas_de(const std::optional<std::vector<Directiva>>& bloque) {
  std::size_t n = 0;
  if (bloque)
    for (const Directiva& d : *bloque) n += 1 + lineas_de(d.bloque);
  return n;
}

// The condition of a matcher token, or none when the item ran past the size bound.
std::optional<Coincide> condicion_de(std::string_view token, std::size_t linea, const std::optional<std::string>& raiz,
                                     Contexto& ctx) {
  if (token == "*") return Coincide{};
  if (token.starts_with('/')) {
    marcadores(ctx.sin_decir, linea, token);
    Coincide c;
    c.path.push_back(Patron::de(token));
    return c;
  }
  std::string_view nombre = token;
  while (nombre.starts_with('@')) nombre.remove_prefix(1);
  auto def = ctx.matchers.find(std::string(nombre));
  if (def == ctx.matchers.end()) {
    decir(ctx, linea, "matcher «@" + std::string(nombre) + "» no definido");
    // The undefined name is reported, and the directive still becomes a piece that matches no
    // request.
    return nunca();
  }
  const Directiva& d = *def->second.directiva;
  // Each use reads the whole definition again: charge its lines before reading them, so that
  // a large matcher used many times cannot cost time or messages beyond the bound.
  if (!gastar(ctx, 1 + lineas_de(d.bloque), linea)) return std::nullopt;
  // The definition's block and its own arguments add to the same condition. `raiz` is the root
  // where the matcher is used, so one name can give different `file` conditions in different
  // blocks.
  Coincide c;
  if (d.bloque)
    for (const Directiva& l : *d.bloque) sub_matcher(renglon_de(l), l.bloque ? &*l.bloque : nullptr, l.linea, raiz, c, ctx);
  if (!d.args.empty()) sub_matcher(d.args, nullptr, def->second.linea, raiz, c, ctx);
  // The first charge paid for reading the lines; this one pays for the values, since a single line
  // may list thousands of paths.
  if (!gastar(ctx, tamano(c), linea)) return std::nullopt;
  return c;
}

// The routes of one piece, in order, appended to `out`.
class Traductor {
 public:
  Traductor(const Ambito& ambito, Contexto& ctx, std::vector<m::Ruta>& out) : ambito_(ambito), ctx_(ctx), out_(out) {}

  // Writes the routes of one piece. `p.args` no longer holds the matcher token, and `efectiva`
  // already joins the scope, the group's negations and the piece's own condition. `linea_` and
  // `efectiva_` are set before anything else because `ruta`, `cabeceras` and `anidado` read them;
  // `efectiva_` points at the caller's object and is valid only during this call.
  void pieza(const Pieza& p, const Coincide& efectiva) {
    const Directiva& d = *p.directiva;
    const std::string& n = d.nombre;
    linea_ = d.linea;
    efectiva_ = &efectiva;
    const auto& args = p.args;
    const auto& raiz = ambito_.raiz;
    if (n == "redir") {
      if (args.empty()) return decir(ctx_, linea_, "redir sin destino");
      uint16_t estado = 302;
      if (args.size() >= 2) {
        if (args[1] == "permanent") {
          estado = 301;
        } else if (args[1] == "temporary") {
          estado = 302;
        } else if (auto v = leer_u16(args[1])) {
          estado = *v;
        } else {
          return decir(ctx_, linea_, "redir con «" + args[1] + "»");
        }
      }
      ruta(efectiva, {a::Redirect{Plantilla::de(args[0]), estado}});
    } else if (n == "rewrite") {
      if (args.empty()) return decir(ctx_, linea_, "rewrite sin destino");
      ruta(efectiva, {a::Rewrite{Plantilla::de(args[0])}});
    } else if (n == "respond") {
      a::Respond r{200, std::nullopt, std::nullopt};
      // A status keldo cannot read (a typo, a placeholder filled later, an environment variable
      // that may hold a status or a body) is reported, never turned into 200.
      if (args.size() == 1) {
        // A lone argument is a status only if it is a number of three characters: `respond 404`
        // sets the status, while `respond hola` and `respond 1234` set the body.
        if (auto v = leer_u16(args[0]); v && args[0].size() == 3)
          r.status = *v;
        else if (args[0].starts_with("{$") && args[0].ends_with('}'))
          return decir(ctx_, linea_, "respond con estado «" + args[0] + "»");
        else
          r.body = args[0];
      } else if (args.size() >= 2) {
        r.body = args[0];
        auto v = leer_u16(args[1]);
        if (!v) return decir(ctx_, linea_, "respond con estado «" + args[1] + "»");
        r.status = *v;
      }
      if (d.bloque) decir(ctx_, linea_, "respond con bloque de opciones");
      ruta(efectiva, {r});
    } else if (n == "header") {
      cabeceras(d, args);
    } else if (n == "request_header") {
      if (args.empty()) return;
      a::Header h{{}, std::nullopt, m::Fase::Request};
      if (args[0].starts_with('-')) {
        h.name = args[0].substr(1);
      } else {
        // A name made up of `+` alone makes the search return `npos`, which `substr` would throw
        // on; `std::min` turns that into an empty name.
        h.name = args[0].substr(std::min(args[0].find_first_not_of('+'), args[0].size()));
        if (args.size() >= 2) h.value = args[1];
      }
      ruta(efectiva, {h});
    } else if (n == "encode") {
      std::vector<m::Codificacion> con;
      for (const std::string& x : args) {
        if (x == "zstd")
          con.push_back(m::Codificacion::Zstd);
        else if (x == "gzip")
          con.push_back(m::Codificacion::Gzip);
        else
          decir(ctx_, linea_, "encode " + x);
      }
      if (d.bloque) decir(ctx_, linea_, "encode con bloque de opciones");
      // With no known encoding named, both are offered, zstd first.
      if (con.empty()) con = {m::Codificacion::Zstd, m::Codificacion::Gzip};
      ruta(efectiva, {a::Encode{std::move(con)}});
    } else if (n == "try_files") {
      if (!raiz) return decir(ctx_, linea_, "try_files sin root");
      // `try_files a b` becomes two routes: one rewrites to `a` if it exists, the other to `b` if
      // it exists and `a` does not. The negation is needed because the first rewrite must not be
      // followed by the second.
      std::vector<Coincide> antes;
      for (const std::string& x : args) {
        Coincide archivo;
        archivo.file = m::Existe{m::Raiz{m::Raiz::Tipo::Dir, *raiz}, {Plantilla::de(x)}};
        // The first file that exists wins: each later one excludes the earlier ones.
        if (!gastar(ctx_, tamano(efectiva) + 3 * (antes.size() + 2), linea_)) return;
        // Already charged above, before the copies are made, hence the `false`. A condition for
        // one file counts 3, so the sum covers the earlier files, this one and the wrappers that
        // `y` and `y_no` add.
        ruta(y_no(y(efectiva, archivo), antes), {a::Rewrite{Plantilla::de(x)}}, false);
        antes.push_back(std::move(archivo));
      }
    } else if (n == "file_server") {
      if (!raiz) return decir(ctx_, linea_, "file_server sin root");
      a::Files f;
      f.root = *raiz;
      f.browse = std::find(args.begin(), args.end(), "browse") != args.end();
      if (d.bloque) {
        for (const Directiva& l : *d.bloque) {
          if (l.nombre == "index")
            f.index = l.args;
          else if (l.nombre != "browse")
            decir(ctx_, l.linea, "opción «" + l.nombre + "» de file_server");
        }
      }
      ruta(efectiva, {std::move(f)});
    } else if (n == "php_fastcgi") {
      if (!raiz) return decir(ctx_, linea_, "php_fastcgi sin root");
      if (args.empty()) return decir(ctx_, linea_, "php_fastcgi sin destino");
      if (d.bloque) decir(ctx_, linea_, "php_fastcgi con bloque de opciones");
      ruta(efectiva, {a::FastCgi{destino(args[0]), *raiz, m::indice_php()}});
    } else if (n == "reverse_proxy") {
      a::Proxy p2;
      for (const std::string& x : args) p2.to.push_back(destino(x));
      if (d.bloque) {
        for (const Directiva& l : *d.bloque) {
          // Taking an empty text when the line has no arguments keeps `front` from being called on
          // an empty list.
          const std::string pol = l.args.empty() ? std::string() : l.args.front();
          if (l.nombre == "to") {
            for (const std::string& x : l.args) p2.to.push_back(destino(x));
          } else if (l.nombre == "lb_policy" && pol == "first") {
            p2.policy = m::Reparto::First;
          } else if (l.nombre == "lb_policy" && pol == "round_robin") {
            p2.policy = m::Reparto::RoundRobin;
          } else if (l.nombre == "lb_policy" && pol == "least_conn") {
            p2.policy = m::Reparto::LeastConn;
          } else {
            decir(ctx_, l.linea, "opción «" + l.nombre + "» de reverse_proxy");
          }
        }
      }
      // Tested after the block, because `to` lines may supply the only upstreams.
      if (p2.to.empty()) return decir(ctx_, linea_, "reverse_proxy sin destinos");
      ruta(efectiva, {std::move(p2)});
    } else if (n == "handle" || n == "handle_path" || n == "route") {
      anidado(p, efectiva);
    } else if (n == "import") {
      decir(ctx_, linea_, "import de «" + unir(args) + "» (no es un snippet de este archivo)");
    } else {
      decir(ctx_, linea_, "directiva «" + n + "»");
    }
  }

 private:
  // Adds a route unless it fails the size or the depth bound, each of which leaves a report.
  // Placeholders are reported first, so they show up even for a route that is then dropped.
  // `cobrar` is false when the caller has already paid for the condition.
  void ruta(Coincide match, std::vector<m::Accion> acciones, bool cobrar = true) {
    for (const m::Accion& x : acciones) std::visit([&](const auto& accion) { marcadores_de(accion); }, x);
    if (cobrar && !gastar(ctx_, tamano(match), linea_)) return;
    if (profundidad(match) > kProfundidadCondicion) {
      decir(ctx_, linea_, "condición anidada a más de " + std::to_string(kProfundidadCondicion) + " niveles: esto queda afuera");
      return;
    }
    out_.push_back(m::Ruta{std::move(match), ambito_.prefijo, std::move(acciones)});
  }

  // The texts an action copies from the directive; roots are looked at where `root` sets them.
  void marcadores_de(const a::Header& h) {
    // The name is copied as plain text, whereas the value is a template, so the two are checked
    // under different rules.
    marcadores(ctx_.sin_decir, linea_, h.name);
    if (h.value) marcadores(ctx_.sin_decir, linea_, *h.value, true);
  }
  void marcadores_de(const a::Rewrite& r) { marcadores(ctx_.sin_decir, linea_, r.to.texto(), true); }
  void marcadores_de(const a::Redirect& r) { marcadores(ctx_.sin_decir, linea_, r.to.texto(), true); }
  void marcadores_de(const a::Files& f) {
    for (const std::string& i : f.index) marcadores(ctx_.sin_decir, linea_, i);
  }
  void marcadores_de(const a::Proxy& p) {
    for (const std::string& t : p.to) marcadores(ctx_.sin_decir, linea_, t);
  }
  void marcadores_de(const a::FastCgi& f) { marcadores(ctx_.sin_decir, linea_, f.to); }
  void marcadores_de(const a::Respond& r) {
    if (r.body) marcadores(ctx_.sin_decir, linea_, *r.body);
  }
  // Overload resolution prefers the exact overloads above, so this one takes the remaining
  // actions, such as `Encode`.
  void marcadores_de(const auto&) {}

  // Gathers the block's lines and then the directive's own arguments into one route, so the
  // condition is charged once however many fields there are. Each entry has at least one word:
  // `renglon_de` starts with the line's name, and `args` is tested before it is added.
  void cabeceras(const Directiva& d, const std::vector<std::string>& args) {
    std::vector<std::pair<std::vector<std::string>, std::size_t>> entradas;
    if (d.bloque)
      for (const Directiva& l : *d.bloque) entradas.emplace_back(renglon_de(l), l.linea);
    if (!args.empty()) entradas.emplace_back(args, d.linea);
    std::vector<m::Accion> acciones;
    for (const auto& [palabras, linea] : entradas) {
      const std::string& campo = palabras.front();
      const bool quitar = campo.starts_with('-');
      const std::string nombre =
          quitar ? campo.substr(1) : campo.substr(std::min(campo.find_first_not_of("+>?"), campo.size()));
      if (palabras.size() >= 3)
        decir(ctx_, linea, "header " + nombre + " con reemplazo por patrón");
      else if (quitar)
        acciones.push_back(a::Header{nombre, std::nullopt, m::Fase::Response});
      else if (palabras.size() == 2)
        acciones.push_back(a::Header{nombre, palabras[1], m::Fase::Response});
      else
        decir(ctx_, linea, "header " + nombre + " sin valor");
    }
    if (!acciones.empty()) ruta(*efectiva_, std::move(acciones));
  }

  // Translates the block of a `handle`, `handle_path` or `route` with `efectiva` as the new scope,
  // so each inner route carries the conditions of the blocks around it.
  void anidado(const Pieza& p, const Coincide& efectiva) {
    const Directiva& d = *p.directiva;
    if (!d.bloque) return decir(ctx_, linea_, d.nombre + " sin bloque");
    // Inner conditions are never shallower than this one, so no route from the block could pass
    // `ruta`; stopping here saves translating it.
    if (profundidad(efectiva) > kProfundidadCondicion) {
      decir(ctx_, linea_, "condición anidada a más de " + std::to_string(kProfundidadCondicion) + " niveles: esto queda afuera");
      return;
    }
    Ambito dentro{efectiva, ambito_.prefijo, ambito_.raiz};
    if (d.nombre == "handle_path") {
      if (ambito_.prefijo) decir(ctx_, linea_, "handle_path adentro de otro handle_path");
      // Looks at the piece's own condition, since in `efectiva` the path may sit inside an `all`
      // or beside negations.
      const auto& rutas = p.coincide.path;
      const bool unica = rutas.size() == 1 && (rutas[0].tipo() == Patron::Tipo::Exacto ||
                                               (rutas[0].tipo() == Patron::Tipo::Prefijo));
      if (unica) {
        // A prefix pattern loses its final slashes, so a text of `/api/` becomes `/api`; an exact
        // pattern keeps its text.
        std::string prefijo = rutas[0].textos().front();
        if (rutas[0].tipo() == Patron::Tipo::Prefijo)
          while (prefijo.ends_with('/')) prefijo.pop_back();
        dentro.prefijo = std::move(prefijo);
      } else {
        decir(ctx_, linea_, "handle_path sin un prefijo de ruta único");
      }
    }
    // The block of a `route` runs in written order; the other two are sorted.
    for (m::Ruta& r : traducir(*d.bloque, dentro, d.nombre != "route", ctx_)) out_.push_back(std::move(r));
  }

  const Ambito& ambito_;
  Contexto& ctx_;
  std::vector<m::Ruta>& out_;
  std::size_t linea_ = 0;
  const Coincide* efectiva_ = nullptr;
};

}  // namespace

// Works on a copy of the scope, so a `root` found here reaches the blocks nested inside but not
// the enclosing one. The pieces point into `bloque`, which must not change during the call.
std::vector<m::Ruta> traducir(const std::vector<Directiva>& bloque, const Ambito& ambito, bool ordenar,
                              Contexto& ctx) {
  // The last valid `root` holds for the whole block, whatever its position.
  Ambito propio = ambito;
  for (const Directiva& d : bloque) {
    if (d.nombre != "root") continue;
    // Both `root /srv` and `root * /srv` are accepted, and the directory is the last argument of
    // either.
    if (d.args.size() == 1 || (d.args.size() == 2 && d.args[0] == "*")) {
      propio.raiz = d.args.back();
      marcadores(ctx.sin_decir, d.linea, d.args.back());
    } else
      decir(ctx, d.linea, "root con un matcher que no es *");
  }

  std::vector<Pieza> piezas;
  for (std::size_t i = 0; i < bloque.size(); ++i) {
    const Directiva& d = bloque[i];
    // Definitions were collected before the translation began, and `root` was read by the loop
    // above.
    if (d.nombre.starts_with('@') || d.nombre == "root") continue;
    if (d.nombre == "log") {
      traducir_log(d, ctx);
      continue;
    }
    if (d.nombre == "tls") {
      traducir_tls(d, ctx);
      continue;
    }
    Pieza p{{}, d.args, &d, i};
    if (es_token_matcher(d)) {
      auto c = condicion_de(d.args.front(), d.linea, propio.raiz, ctx);
      // `condicion_de` has already reported the bound, so the directive is left out without a
      // second message.
      if (!c) continue;
      p.coincide = std::move(*c);
      // The actions count their arguments from zero: `redir @m /x 301` has to arrive as `/x` and
      // `301`.
      p.args.erase(p.args.begin());
    }
    piezas.push_back(std::move(p));
  }

  if (ordenar && piezas.size() >= 2) {
    // A key, so the order is strict and weak whatever the names: within a known directive the
    // longer path first, then the conditioned before the unconditioned; names the table does
    // not know (reported, never routed) keep their places.
    auto clave = [](const Pieza& p) {
      const std::size_t i = indice(p.directiva->nombre);
      // Both returns must give the same tuple type, hence the spelled-out `std::size_t{0}`.
      if (i == kSinIndice) return std::make_tuple(i, std::size_t{0}, 0, p.orden);
      const std::size_t largo = largo_ruta(p);
      const int vacia = largo == 0 && p.coincide.es_todo() ? 1 : 0;
      // Subtracting the length puts the longer path first in an ascending sort, and the position
      // settles ties. Written as `handle`, `handle @m`, `handle /api`, the blocks come out as
      // `/api`, `@m` (its condition not being a lone path), and the bare one.
      return std::make_tuple(i, SIZE_MAX - largo, vacia, p.orden);
    };
    std::stable_sort(piezas.begin(), piezas.end(), [&](const Pieza& a, const Pieza& b) { return clave(a) < clave(b); });
  }

  std::vector<m::Ruta> out;
  Traductor t(propio, ctx, out);
  struct Grupo {
    std::vector<Coincide> propias;  // the own conditions of its pieces so far
    std::size_t suma = 0;           // and their size
    bool sin_condicion = false;     // one of them is empty: nothing later runs
  };
  // Local to this call, so each nested block starts its own groups. For handles A, B and a bare
  // one, the conditions become A, then B and not A, then neither A nor B; a further handle is
  // reported as never running.
  std::map<std::string, Grupo> grupos;
  const std::size_t tamano_ambito = propio.coincide.es_todo() ? 0 : tamano(propio.coincide);
  for (Pieza& p : piezas) {
    const Directiva& d = *p.directiva;
    Coincide propia = p.coincide;
    if (const char* g = grupo(d.nombre)) {
      Grupo& gr = grupos[g];
      if (gr.sin_condicion) {
        decir(ctx, d.linea, d.nombre + " nunca corre: otro del mismo grupo antes no tiene condición");
        continue;
      }
      const std::size_t costo = tamano(propia);
      // Charged before `y_no` copies the earlier conditions, whose total grows with the square of
      // the group's length. The first piece copies nothing and pays nothing here.
      if (!gr.propias.empty() && !gastar(ctx, costo + gr.suma + 1, d.linea)) continue;
      propia = y_no(std::move(propia), gr.propias);
      // Asks `p.coincide` because `propia` now holds the negations too, and would no longer look
      // empty for a bare `handle`.
      gr.sin_condicion = p.coincide.es_todo();
      gr.propias.push_back(p.coincide);
      gr.suma += costo;
    }
    // Pays for copying the scope's condition before `y` does so; the finished route is charged
    // separately in `ruta`.
    if (!gastar(ctx, tamano_ambito + 1, d.linea)) continue;
    const Coincide efectiva = y(propio.coincide, std::move(propia));
    if (propio.prefijo && !p.coincide.path.empty())
      decir(ctx, d.linea,
            "una condición de ruta adentro de handle_path se evalúa antes de quitar el prefijo en keldo");
    t.pieza(p, efectiva);
  }
  return out;
}

}  // namespace keldo_importar
