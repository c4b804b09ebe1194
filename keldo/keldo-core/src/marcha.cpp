/*
 * Decides how a request is answered. decidir picks the site by host, sends plain requests for an
 * https site to https, normalizes the path and then tries the site's routes in order until the
 * actions of one give a response. A single Recorrido carries the path, query and header changes
 * from route to route and is moved into the Decision at the end. The matching functions return
 * nullopt for a match and otherwise the reason it failed, which goes into the trace.
 */
#include "keldo_core/marcha.hpp"

#include <algorithm>

#include "cabecera.hpp"
#include "componer.hpp"
#include "keldo_core/acciones.hpp"
#include "keldo_core/normal.hpp"

namespace keldo_core::marcha {

namespace {

// Changes ASCII letters only and does not depend on the locale; bytes of UTF-8 sequences stay as
// they are.
char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iguales_sin_caso(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscula(x) == minuscula(y); });
}

// Folds case just as iguales_sin_caso does, so names that one calls equal end up side by side when
// sorted with the other. The unsigned comparison puts bytes from 0x80 after ASCII whether or not
// char is signed.
bool menor_sin_caso(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(minuscula(x)) < static_cast<unsigned char>(minuscula(y));
  });
}

// `host` is canonical (lower case); `nombre` is compared as if lower-cased.
bool termina_sin_caso(std::string_view host, std::string_view sufijo) {
  return host.size() >= sufijo.size() && iguales_sin_caso(host.substr(host.size() - sufijo.size()), sufijo);
}

// The score of a site name against a canonical host: none, a wildcard's length, or exact.
constexpr size_t kExacto = static_cast<size_t>(-1);
// For the host "a.b.c", the name "a.b.c" scores kExacto, "*.b.c" scores 4 and "*" scores 0. A
// longer wildcard therefore beats a shorter one, and any wildcard with a suffix beats the bare
// "*".
std::optional<size_t> puntaje(std::string_view nombre, std::string_view host) {
  // Names are nearly always written in lower case already: a plain compare settles most.
  if (nombre.size() == host.size() && (nombre == host || iguales_sin_caso(nombre, host))) return kExacto;
  if (nombre == "*") return 0;
  if (nombre.size() > 1 && nombre.starts_with("*.")) {
    const std::string_view sufijo = nombre.substr(2);
    // The host must be longer than the suffix, so "b.c" itself does not match "*.b.c".
    if (sufijo.size() >= host.size() || !termina_sin_caso(host, sufijo)) return std::nullopt;
    const std::string_view antes = host.substr(0, host.size() - sufijo.size());
    // The suffix must begin at a label: "xb.c" ends in "b.c" but has no dot before it.
    if (!antes.ends_with('.')) return std::nullopt;
    const std::string_view etiqueta = antes.substr(0, antes.size() - 1);
    // The star stands for exactly one label, so "*.b.c" takes "a.b.c" but not "x.a.b.c".
    if (etiqueta.empty() || etiqueta.find('.') != std::string_view::npos) return std::nullopt;
    return nombre.size() - 1;
  }
  return std::nullopt;
}

// Expects a host already passed through host_canonico. On equal scores the earlier site stays, so
// the order of the sites matters.
std::optional<size_t> elegir_canonico(const std::vector<modelo::Sitio>& sitios, std::string_view host) {
  std::optional<size_t> elegido;
  size_t mejor = 0;
  for (size_t i = 0; i < sitios.size(); ++i) {
    for (const std::string& nombre : sitios[i].names) {
      const std::optional<size_t> p = puntaje(nombre, host);
      if (!p) continue;
      // "*" (score 0) only when nothing matched yet; anything else only when strictly better.
      if (!elegido || *p > mejor) {
        elegido = i;
        mejor = *p;
      }
      // No score can beat an exact name, so the search ends here.
      if (mejor == kExacto) return elegido;
    }
  }
  return elegido;
}

// A canonical host fit for "https://{host}{target}": a name or address, or a bracketed IPv6
// address. Anything that could end the authority or the header is refused.
bool host_valido(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Fewer than three characters cannot hold anything between the brackets, as in "[]".
    if (host.size() < 3 || host.back() != ']') return false;
    // Only lower-case hex digits are listed because the host has been lower-cased before it gets
    // here.
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.'; });
  }
  return std::none_of(host.begin(), host.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Refuses controls, spaces and the marks that delimit parts of a URL. Bytes from 0x80 up pass.
    return b <= 0x20 || b == 0x7F || std::string_view("/@?#\\:[]").find(c) != std::string_view::npos;
  });
}

// For answers given before any route is tried: no route is set, and the path and header changes
// keep their default values.
Decision temprana(std::optional<size_t> sitio, std::string_view consulta, Respuesta respuesta) {
  Decision d;
  d.sitio = sitio;
  d.consulta = std::string(consulta);
  d.respuesta = std::move(respuesta);
  return d;
}

// The values are matched to Decision's fields by position, so this order must follow its
// declaration. The contents of estado are moved out, and the caller must not use it afterwards.
Decision al_terminar(std::optional<size_t> sitio, std::optional<size_t> ruta, Recorrido&& estado, Respuesta&& respuesta) {
  return Decision{sitio,
                  ruta,
                  std::move(estado.camino),
                  std::move(estado.consulta),
                  std::move(estado.cabeceras_respuesta),
                  std::move(estado.cabeceras_pedido),
                  std::move(estado.codificaciones),
                  std::move(respuesta)};
}

// "/api/*" strips as "/api"; what is left always begins with "/".
void quitar_prefijo(std::string& camino, std::string_view prefijo) {
  while (prefijo.ends_with('*')) prefijo.remove_suffix(1);
  while (prefijo.ends_with('/')) prefijo.remove_suffix(1);
  // A prefix made only of slashes and stars is empty by now; it matches every path and removes
  // nothing.
  if (!std::string_view(camino).starts_with(prefijo)) return;
  camino.erase(0, prefijo.size());
  // Stripping "/api" from "/api" leaves nothing, which becomes "/"; "/api/x" leaves "/x" and needs
  // no slash.
  if (!camino.starts_with('/')) camino.insert(0, "/");
}

bool coincide_ruta(const modelo::Patron& p, std::string_view camino) {
  if (p.coincide(camino)) return true;
  // "/docs/*" also names "/docs".
  if (p.tipo() != modelo::Patron::Tipo::Prefijo) return false;
  const std::string& prefijo = p.textos()[0];
  // The path must be the prefix without its last slash: "/docs/" has six characters and "/docs"
  // five, while "/doc" fails on length.
  return prefijo.size() == camino.size() + 1 && prefijo.ends_with('/') && prefijo.starts_with(camino);
}

// These overloads let anexar_lista and razon serve patterns, networks and plain strings. They must
// stand before the templates: for std::string, argument-dependent lookup searches only std and
// would not find one declared later.
void anexar(std::string& s, const modelo::Patron& p) { p.anexar(s); }
void anexar(std::string& s, const red::Red& r) { s += r.texto(); }
void anexar(std::string& s, const std::string& t) { s += t; }

template <class T>
void anexar_lista(std::string& s, const std::vector<T>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += '|';
    anexar(s, items[i]);
  }
}

// "{what}{value}{relation}{list}", built in one buffer: a reason is made for every route
// that does not match, on every request.
template <class T>
std::string razon(std::string_view que, std::string_view valor, std::string_view relacion,
                  const std::vector<T>& items) {
  std::string s;
  // Only an estimate to avoid regrowth; longer items still fit, as the string grows when needed.
  s.reserve(que.size() + valor.size() + relacion.size() + 16 * items.size());
  s.append(que).append(valor).append(relacion);
  anexar_lista(s, items);
  return s;
}

// The group text is built behind `prefijo` ("cabecera ", "consulta ") in one buffer.
std::optional<std::string> grupos_con_prefijo(const std::vector<std::pair<std::string, modelo::Patron>>& pares,
                                              const Valores& valores, std::string_view prefijo) {
  // Pairs with the same name are alternatives, so one fitting value is enough. A name absent from
  // the request offers no value to test and so counts as a mismatch.
  auto no_coincide_grupo = [&](std::string_view nombre) -> std::optional<std::string> {
    const bool coincide = valores(nombre, [&](std::string_view valor) {
      return std::any_of(pares.begin(), pares.end(), [&](const auto& par) {
        return iguales_sin_caso(par.first, nombre) && par.second.coincide(valor);
      });
    });
    if (coincide) return std::nullopt;
    std::string razon;
    razon.reserve(prefijo.size() + nombre.size() + 32);
    razon.append(prefijo).append(nombre).append(" no es ");
    bool primero = true;
    for (const auto& [otro, patron] : pares) {
      if (!iguales_sin_caso(otro, nombre)) continue;
      if (!primero) razon += '|';
      patron.anexar(razon);
      primero = false;
    }
    return razon;
  };
  // A single pair is already its own group, so the list of names and the sort can be skipped.
  if (pares.size() == 1) return no_coincide_grupo(pares[0].first);

  // One group per name; which spelling of a name stands for its group does not matter.
  std::vector<std::string_view> nombres;
  nombres.reserve(pares.size());
  for (const auto& par : pares) nombres.push_back(par.first);
  // Sorting puts the spellings of a name next to each other, which std::unique needs to drop them.
  // It also means the groups are tested in name order, so the reason returned is for the first
  // failing name in that order.
  std::sort(nombres.begin(), nombres.end(), menor_sin_caso);
  nombres.erase(std::unique(nombres.begin(), nombres.end(), iguales_sin_caso), nombres.end());
  for (std::string_view nombre : nombres)
    if (auto r = no_coincide_grupo(nombre)) return r;
  return std::nullopt;
}

// Returns nullopt as soon as one candidate exists under the root. Without a try list, the
// request's own path is the only candidate.
std::optional<std::string> no_existe(const modelo::Existe& e, std::string_view camino, const Mundo& mundo,
                                     const Recorrido& estado) {
  static const std::vector<modelo::Plantilla> kPorDefecto = {modelo::Plantilla::de("{path}")};
  for (const modelo::Plantilla& p : e.try_.empty() ? kPorDefecto : e.try_) {
    std::string lleno;
    // The current path is already normalized, so a template that yields just that path is used
    // directly, without filling and normalizing again.
    if (estado.da_camino(p)) {
      lleno = estado.camino;
    } else {
      lleno = estado.llenar_destino(p);
      // A filled template is new text and must be normalized before it is looked up as a file. Its
      // query is cut off first, and a candidate that cannot be normalized is passed over instead
      // of ending the search.
      auto normal = normal::normalizar(std::string_view(lleno).substr(0, lleno.find('?')));
      if (!normal) continue;
      lleno = std::move(normal).valor();
    }
    const Tipo t = mundo.existe(e.root, lleno);
    // A directory counts only when the candidate ends in a slash: with a directory "docs",
    // "/docs/" exists but "/docs" does not.
    if (t == Tipo::Archivo || (t == Tipo::Directorio && lleno.ends_with('/'))) return std::nullopt;
  }
  return componer("no existe {}", {camino});
}

}  // namespace

Pedido Pedido::get(std::string host, std::string uri) {
  return Pedido{"GET", std::move(host), std::move(uri), {}, red::Ip::v4_de({127, 0, 0, 1}), true, false};
}

// "Casa.Local.:8080" becomes "casa.local". The port has to go first, since the final dot is at the
// end only once the port is gone. For a bracketed address, everything after the "]" is dropped.
std::string host_canonico(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t cierra = host.find(']');
    if (cierra != std::string_view::npos) host = host.substr(0, cierra + 1);
  } else if (const size_t dos_puntos = host.rfind(':'); dos_puntos != std::string_view::npos) {
    const std::string_view puerto = host.substr(dos_puntos + 1);
    // Only digits count as a port, and an empty one also passes, so "casa:" loses its colon. In
    // "casa:abc" the text stays whole, and host_valido later refuses it for the colon.
    if (std::all_of(puerto.begin(), puerto.end(), [](char c) { return c >= '0' && c <= '9'; }))
      host = host.substr(0, dos_puntos);
  }
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), minuscula);
  return out;
}

// Takes the host as received and makes it canonical first; decidir, which also needs the canonical
// host itself, calls elegir_canonico directly.
std::optional<size_t> elegir_sitio(const std::vector<modelo::Sitio>& sitios, std::string_view host) {
  return elegir_canonico(sitios, host_canonico(host));
}

std::string lista(const std::vector<modelo::Patron>& items) {
  std::string s;
  anexar_lista(s, items);
  return s;
}

std::string lista(const std::vector<red::Red>& items) {
  std::string s;
  anexar_lista(s, items);
  return s;
}

std::string lista(const std::vector<std::string>& items) {
  std::string s;
  anexar_lista(s, items);
  return s;
}

std::optional<std::string> grupos_no_coinciden(const std::vector<std::pair<std::string, modelo::Patron>>& pares,
                                               const Valores& valores) {
  return grupos_con_prefijo(pares, valores, "");
}

// Every kind of condition that is set must hold, while one fitting entry is enough within a list
// of paths, methods or networks. Empty conditions ask for nothing, so an empty Coincide matches
// every request. The first failure is returned, and the lookup of files comes after the tests that
// need only the request.
std::optional<std::string> no_coincide(const modelo::Coincide& c, const Pedido& pedido, std::string_view camino,
                                       std::string_view consulta, const Mundo& mundo, const Recorrido& estado) {
  if (!c.path.empty() &&
      std::none_of(c.path.begin(), c.path.end(), [&](const modelo::Patron& p) { return coincide_ruta(p, camino); }))
    return razon("ruta ", camino, " no es ", c.path);

  if (!c.method.empty() && std::none_of(c.method.begin(), c.method.end(),
                                        [&](const std::string& m) { return iguales_sin_caso(m, pedido.metodo); }))
    return razon("método ", pedido.metodo, " no es ", c.method);

  if (!c.header.empty()) {
    auto r = grupos_con_prefijo(
        c.header,
        [&](std::string_view nombre, const Cada& cada) {
          // A header may be sent more than once; one line with a fitting value is enough.
          return std::any_of(pedido.cabeceras.begin(), pedido.cabeceras.end(),
                             [&](const auto& h) { return iguales_sin_caso(h.first, nombre) && cada(h.second); });
        },
        "cabecera ");
    if (r) return r;
  }

  if (!c.query.empty()) {
    auto r = grupos_con_prefijo(
        c.query,
        [&](std::string_view nombre, const Cada& cada) {
          std::string_view resto = consulta;
          while (true) {
            const size_t amp = resto.find('&');
            const std::string_view pieza = resto.substr(0, amp);
            const size_t igual = pieza.find('=');
            // A piece without "=" has an empty value: in "a&b=1", "a" is present with "". Names
            // and values are compared as they stand in the query, with no percent-decoding here.
            if (pieza.substr(0, igual) == nombre &&
                cada(igual == std::string_view::npos ? std::string_view() : pieza.substr(igual + 1)))
              return true;
            if (amp == std::string_view::npos) return false;
            // Moves past the "&" so that a repeated name gets all its values tried: "a=1&a=2" can
            // match on "2".
            resto.remove_prefix(amp + 1);
          }
        },
        "consulta ");
    if (r) return r;
  }

  if (!c.remote_ip.empty() && std::none_of(c.remote_ip.begin(), c.remote_ip.end(),
                                           [&](const red::Red& r) { return r.contiene(pedido.origen); }))
    return razon("origen ", pedido.origen.texto(), " fuera de ", c.remote_ip);

  if (c.file)
    if (auto r = no_existe(*c.file, camino, mundo, estado)) return r;

  // Nested conditions must all match. The reason carries the position, counted from zero, and the
  // inner reason, as in "condición #0: método GET no es POST".
  for (size_t i = 0; i < c.all.size(); ++i)
    if (auto r = no_coincide(c.all[i], pedido, camino, consulta, mundo, estado))
      return componer("condición #{}: {}", {std::to_string(i), *r});

  // No reason from the nested call means that it matched, which is what makes a negation fail.
  for (size_t i = 0; i < c.not_.size(); ++i)
    if (!no_coincide(c.not_[i], pedido, camino, consulta, mundo, estado))
      return componer("coincide la negación #{}", {std::to_string(i)});

  return std::nullopt;
}

Decision decidir(const modelo::Config& config, const Pedido& pedido, const Mundo& mundo, traza::Traza& traza) {
  const std::string host = host_canonico(pedido.host);
  const std::optional<size_t> indice = elegir_canonico(config.sites, host);
  // The entry is built only when the trace wants it, which spares the copy of the host on other
  // requests.
  if (traza.atenta()) traza.anotar(traza::renglon::Sitio{indice, host});

  const std::string_view uri = pedido.uri;
  const size_t pregunta = uri.find('?');
  // Without a "?", pregunta is npos and substr returns the whole target.
  const std::string_view ruta = uri.substr(0, pregunta);
  const std::string_view consulta = pregunta == std::string_view::npos ? std::string_view() : uri.substr(pregunta + 1);

  if (!indice) return temprana(std::nullopt, consulta, respuesta::Desviado{});
  const modelo::Sitio& sitio = config.sites[*indice];

  // This comes before the path is normalized, so the redirect repeats the target just as received,
  // query included. Status 308 tells the client to keep its method and body.
  if (!pedido.tls && sitio.tls.tipo != modelo::TlsSitio::Tipo::Off) {
    const std::string destino = componer("https://{}{}", {host, uri});
    // Host and target both come from the request and end up in the Location header. If either is
    // unfit, the answer is 400 and no redirect is built.
    const char* problema = !host_valido(host)             ? "el host no sirve para redirigir"
                           : !apto_para_cabecera(destino) ? "el destino lleva CR, LF o NUL"
                                                          : nullptr;
    if (problema) {
      traza.anotar(traza::renglon::Nota{
          componer("el sitio es https y el pedido llegó en claro, pero {}: {} → 400", {problema, host})});
      return temprana(indice, consulta, respuesta::Responder{400, std::nullopt, std::nullopt});
    }
    traza.anotar(traza::renglon::Nota{"el sitio es https y el pedido llegó en claro → 308 " + destino});
    return temprana(indice, consulta, respuesta::Redirigir{destino, 308});
  }

  // Routes are matched against the normalized path, so different spellings of one path meet the
  // same rules. A path that cannot be normalized is answered before any route is tried.
  auto normal = normal::normalizar(ruta);
  if (!normal) {
    traza.anotar(traza::renglon::Rechazo{std::string(ruta), normal::mensaje(normal.error())});
    return temprana(indice, consulta, respuesta::Mala{normal.error()});
  }

  Recorrido estado;
  estado.camino = std::move(normal).valor();
  estado.consulta = std::string(consulta);
  estado.host = host;
  estado.esquema = pedido.tls ? "https" : "http";

  for (size_t i = 0; i < sitio.routes.size(); ++i) {
    const modelo::Ruta& r = sitio.routes[i];
    // Matches against the current path and query, so changes made by the actions of an earlier
    // route affect whether this one matches.
    if (auto razon = no_coincide(r.match, pedido, estado.camino, estado.consulta, mundo, estado)) {
      if (traza.atenta()) traza.anotar(traza::renglon::Ruta{i, false, std::move(razon)});
      continue;
    }
    if (traza.atenta()) traza.anotar(traza::renglon::Ruta{i, true, std::nullopt});
    std::optional<std::string> antes;
    if (r.strip_prefix) {
      // The copy is taken before the prefix goes. Only the path is put back later: query and
      // header changes stay, and so does a path rewritten by a route without strip_prefix.
      antes = estado.camino;
      quitar_prefijo(estado.camino, *r.strip_prefix);
    }
    // A route may match and still give no response; its actions have then only changed estado, and
    // the walk goes on to the next route.
    if (auto respuesta = correr_acciones(i, r.actions, pedido.pase, estado, mundo, traza))
      return al_terminar(indice, i, std::move(estado), std::move(*respuesta));
    // A stripped prefix (and any rewrite under it) is this route's own business.
    if (antes) estado.camino = std::move(*antes);
  }

  traza.anotar(traza::renglon::SinRuta{"ninguna ruta contestó"});
  // The changes gathered by routes that matched without answering are passed on with this result
  // too.
  return al_terminar(indice, std::nullopt, std::move(estado), respuesta::NoEncontrado{});
}

}  // namespace keldo_core::marcha
