/*
 * Crawls one site breadth first from a queue of addresses and keeps each downloaded body under its
 * normalized address. sitemaps and the links read in correr feed the queue through encolar, which
 * decides what may enter and lets an address in once; requests go out through pedir, which spaces
 * them. correr records redirects, reads pages and style sheets for more addresses, then hands each
 * body to guardar, which moves it to a disk store when it can. destino_de answers from those same
 * tables, so its replies are complete only once the crawl has ended.
 */
#include "pelmo_absorber/absorber.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "ayudante.hpp"
#include "cliente.hpp"
#include "deposito.hpp"
#include "foreign_wordpress/wordpress.hpp"
#include "pelmo_absorber/css.hpp"
#include "pelmo_absorber/direcciones.hpp"
#include "pelmo_absorber/html.hpp"
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace fs = std::filesystem;

namespace {

// Lower-cased because host names ignore case and the result is compared with `alias` and used as a
// folder name.
std::string host_minusculas(const Url& url) { return url.host() ? minusculas_ascii(*url.host()) : std::string(); }

}  // namespace

// A body that was never moved to the store, or could not be, is still in `datos_`; otherwise the
// offset and length locate it there.
base::Resultado<std::string, std::string> Cuerpo::leer() const {
  if (!deposito_) return datos_;
  return deposito_->leer(desde_, largo_);
}

// mkdtemp replaces the six X's in place and creates the folder in the same step, so the path kept
// is the name it chose.
base::Resultado<CarpetaPropia, std::string> CarpetaPropia::crear(std::string_view prefijo) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return base::fallo(ec.message());
  std::string plantilla = (tmp / (std::string(prefijo) + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(plantilla.data())) return base::fallo(plantilla + ": " + std::strerror(errno));
  return CarpetaPropia(fs::path(plantilla));
}

// The folder held so far is removed before the other's path is taken. Emptying the source leaves
// one owner, so the folder is removed once.
CarpetaPropia& CarpetaPropia::operator=(CarpetaPropia&& otra) noexcept {
  if (this != &otra) {
    quitar();
    ruta_ = std::exchange(otra.ruta_, {});
  }
  return *this;
}

CarpetaPropia::~CarpetaPropia() { quitar(); }

// An empty path means nothing is owned, as after a move or an earlier call. Errors are dropped
// because the destructor has nobody to report them to.
void CarpetaPropia::quitar() {
  if (ruta_.empty()) return;
  std::error_code ec;
  fs::remove_all(ruta_, ec);  // links inside are removed, never followed
  ruta_.clear();
}

Absorber::Absorber(Url inicio_, const Opciones& opciones_) : inicio(std::move(inicio_)), opciones(opciones_) {}
Absorber::Absorber(Absorber&&) noexcept = default;
Absorber::~Absorber() = default;

base::Resultado<Absorber, Mensaje> Absorber::nuevo(const Url& inicio, const Opciones& opciones) {
  if (!inicio.host() || inicio.host()->empty()) return base::fallo(Mensaje("pelmo-abs-no-host"));
  const std::string host = host_minusculas(inicio);
  const std::string base = host.size() > 3 && host.starts_with("www.") ? host.substr(4) : host;
  Absorber a(inicio, opciones);
  a.alias = {base, "www." + base};
  auto cliente = Cliente::nuevo({opciones.agente, opciones.proxy_del_entorno, opciones.limite_por_pedido,
                                 opciones.max_por_archivo, std::nullopt});
  if (!cliente) return base::fallo(Mensaje::crudo(cliente.error()));
  a.cliente_ = std::move(*cliente);
  if (opciones.render) {
    // Made here with an unpredictable name and 0700: a fixed name in the shared temporary
    // folder could be planted beforehand (a link the browser, or its removal, would follow).
    auto perfil = CarpetaPropia::crear("pelmo-render");
    if (!perfil) return base::fallo(Mensaje::crudo(perfil.error()));
    // `temporal` is only the path; `perfil_` owns the folder and removes it.
    a.temporal = perfil->ruta();
    a.perfil_ = std::move(*perfil);
  }
  return a;
}

// After this call correr renders no more pages, even with `opciones.render` set, because it also
// requires `temporal`.
void Absorber::quitar_temporal() {
  perfil_.reset();
  temporal.reset();
}

// The pause comes before every request but the first, whatever the earlier one returned. A failure
// leaves its status in `estado_fallido_`, which the caller must read before the next request
// overwrites it.
base::Resultado<Bajado, Mensaje> Absorber::pedir(const Url& url, Tipo tipo) {
  if (!primera) std::this_thread::sleep_for(opciones.espera);
  primera = false;
  const bool ajenos = tipo == Tipo::Recurso && opciones.recursos_ajenos;
  auto r = cliente_->get(url.texto(), [&](const std::string& destino) {
    // Decides whether an address met on the way is acceptable: one on the site, or any http or
    // https host when a resource is wanted and foreign resources are allowed. Text that does not
    // parse is refused.
    const auto u = Url::parsear(destino);
    return u && (mismo_sitio(*u) || (ajenos && (u->esquema() == "http" || u->esquema() == "https") && u->host()));
  });
  if (!r) {
    const ErrorPedido& e = r.error();
    estado_fallido_ = e.estado;
    switch (e.tipo) {
      case ErrorPedido::Tipo::Estado:
        return base::fallo(Mensaje::crudo("HTTP " + std::to_string(e.estado)));
      case ErrorPedido::Tipo::Grande:
        return base::fallo(Mensaje("pelmo-abs-too-big").con("bytes", std::to_string(opciones.max_por_archivo)));
      case ErrorPedido::Tipo::Fuera:
        return base::fallo(Mensaje("pelmo-abs-redirects-out").con("url", base::utf8_reparado(e.texto)));
      case ErrorPedido::Tipo::Interna:
        return base::fallo(Mensaje("pelmo-abs-internal-address").con("ip", e.texto));
      case ErrorPedido::Tipo::Transporte:
        return base::fallo(Mensaje::crudo(e.texto));
    }
  }
  Respuesta& resp = *r;
  auto final = Url::parsear(resp.url_final);
  std::vector<Url> saltos;
  // Hops that do not parse are left out, so `saltos` may be shorter than the real chain.
  for (const std::string& s : resp.saltos)
    if (auto u = Url::parsear(s)) saltos.push_back(std::move(*u));
  return Bajado{final ? std::move(*final) : url, std::move(resp.tipo), Cuerpo(std::move(resp.cuerpo)),
                std::move(saltos)};
}

bool Absorber::mismo_sitio(const Url& url) const {
  return (url.esquema() == "http" || url.esquema() == "https") && url.host() && alias.contains(host_minusculas(url));
}

std::string Absorber::local(const Url& url, bool pagina) const {
  const std::string s = servida(url, pagina);
  if (mismo_sitio(url)) return s;
  return "/ext/" + host_minusculas(url) + s;
}

// Uses the address the download ended at, not the one asked for. Only files that are not HTML get
// `prefijo_archivos`.
std::string Absorber::ruta_de(const Bajado& bajado) const {
  const bool html = es_html(bajado.tipo);
  const std::string l = local(clave(bajado.url), html);
  return html ? l : prefijo_archivos + l;
}

// Looks up the normalized address, follows at most one redirect, then tries the downloads before
// `destinos`. One step is enough because correr maps each hop straight to the end of its chain.
// The fragment, which the key lacks, is put back: a link to "/a#b" gets the local address of "/a"
// plus "#b".
std::optional<std::string> Absorber::destino_de(const Url& url) const {
  std::string k = clave(url).texto();
  if (auto r = redirecciones.find(k); r != redirecciones.end()) k = r->second;
  std::string destino;
  if (auto b = bajados.find(k); b != bajados.end()) destino = ruta_de(b->second);
  else if (auto d = destinos.find(k); d != destinos.end()) destino = d->second;
  else return std::nullopt;
  if (url.fragmento()) destino += "#" + *url.fragmento();
  return destino;
}

// Foreign pages are dropped silently; foreign resources that are not allowed leave only their host
// in the report.
void Absorber::encolar(const Url& url, Tipo tipo) {
  if (!mismo_sitio(url)) {
    if (tipo == Tipo::Pagina) return;
    if ((url.esquema() != "http" && url.esquema() != "https") || !url.host()) return;
    if (!opciones.recursos_ajenos) {
      informe.dominios_ajenos.insert(host_minusculas(url));
      return;
    }
  }
  Url u = clave(url);
  if (tipo == Tipo::Pagina && foreign_wordpress::descartar(u)) {
    // Discarded addresses with a query are counted once each, by hash, so their texts need not be
    // kept.
    if (u.consulta() && !foreign_wordpress::ruta_saltada(u) &&
        consultas_.insert(std::hash<std::string>{}(u.texto())).second)
      ++informe.con_consulta;
    return;
  }
  std::string texto = u.texto();
  // No more can be fetched than the file limit, so no more are kept waiting.
  if (cola_llena()) {
    // An address already seen loses nothing by being turned away, so only a new one marks the
    // limit as reached. It is not added to `vistos`, so a later link can still queue it once there
    // is room.
    if (!vistos.contains(texto)) informe.tope = true;
    return;
  }
  // Marked as seen when queued, not when downloaded, so a failed address is not tried again.
  if (vistos.insert(std::move(texto)).second) cola.emplace_back(std::move(u), tipo);
}

bool Absorber::cola_llena() const { return cola.size() >= opciones.max_archivos; }

void Absorber::sitemaps() {
  const std::vector<Url> estandar = foreign_wordpress::sitemaps(inicio);
  std::deque<Url> pendientes(estandar.begin(), estandar.end());
  std::set<std::string> leidos;
  bool hallado = false;
  while (!pendientes.empty()) {
    if (cola_llena()) {
      informe.tope = true;
      return;
    }
    const Url s = std::move(pendientes.front());
    pendientes.pop_front();
    // The address is counted before the test, so at most kSitemaps distinct documents are
    // requested, even when indexes refer to each other.
    if (!leidos.insert(s.texto()).second || leidos.size() > kSitemaps) continue;
    // Once one document has yielded addresses, the remaining standard locations are skipped; those
    // named by an index are still read.
    if (hallado && std::find(estandar.begin(), estandar.end(), s) != estandar.end()) continue;
    auto b = pedir(s);
    if (!b) {
      // A 4xx status just means the site has no such sitemap, so only other failures are reported.
      if (estado_fallido_ < 400 || estado_fallido_ >= 500)
        informe.sitemaps_fallidos.emplace_back(s.texto(), std::move(b).error());
      continue;
    }
    const std::string texto = base::utf8_reparado(b->cuerpo.en_memoria());
    if (texto.find("<loc>") == std::string::npos) continue;
    const bool indice = foreign_wordpress::es_indice(texto);
    // Neither list holds more than can still be used: 200 documents, the file limit.
    const std::size_t hasta =
        indice ? kSitemaps : opciones.max_archivos - std::min<std::uint64_t>(cola.size(), opciones.max_archivos);
    // With a limit of 500 files and 480 queued, at most 20 addresses are taken from a plain
    // sitemap.
    for (const std::string& loc : foreign_wordpress::locs(texto, hasta)) {
      auto u = Url::parsear(loc);
      if (!u) continue;
      if (indice) {
        if (mismo_sitio(*u) && pendientes.size() < kSitemaps) pendientes.push_back(std::move(*u));
      } else {
        // Counted by the queue's growth, since encolar may refuse an address or know it already.
        const auto antes = cola.size();
        encolar(*u, Tipo::Pagina);
        informe.de_sitemaps += cola.size() - antes;
      }
    }
    hallado = true;
  }
}

void Absorber::correr() {
  std::uint64_t total = 0;
  // Sends the next request while a page is read: only once the loop is sure to make that very
  // request next, so the requests are those made one after the other, in the same order, and
  // one at a time.
  Ayudante<base::Resultado<Bajado, Mensaje>> adelanto;
  while (!cola.empty()) {
    auto [url, tipo] = std::move(cola.front());
    cola.pop_front();
    // Tested before a request, so the last body may pass the total: with a limit of 100 and 90
    // stored, a body of 30 is kept and the next turn stops.
    if (bajados.size() >= opciones.max_archivos || total >= opciones.max_total) {
      informe.tope = true;
      return;
    }
    // A pending request is for this same address: it was copied from the queue's front, and links
    // are only added at the back.
    auto pedido = adelanto.pendiente() ? adelanto.tomar() : pedir(url, tipo);
    if (!pedido) {
      informe.fallidos.emplace_back(url.texto(), std::move(pedido).error());
      continue;
    }
    Bajado b = std::move(*pedido);
    const Url final = clave(b.url);
    if (!mismo_sitio(final) && !(tipo == Tipo::Recurso && opciones.recursos_ajenos)) {
      informe.fallidos.emplace_back(url.texto(), Mensaje("pelmo-abs-redirects-out").con("url", b.url.texto()));
      continue;
    }
    // Every hop of a chain on the site leads to where the chain ends.
    for (const Url& paso : b.saltos) {
      if (!mismo_sitio(paso)) continue;
      std::string desde = clave(paso).texto();
      // A hop that differs from the end only in what `clave` removes, such as a "ver" pair, would
      // otherwise redirect to itself.
      if (desde == final.texto()) continue;
      vistos.insert(desde);
      redirecciones[std::move(desde)] = final.texto();
    }
    if (final.texto() != url.texto()) {
      // The redirects are already recorded, so links to the old address still resolve; the second
      // body is neither stored nor counted.
      if (bajados.contains(final.texto())) continue;
      vistos.insert(final.texto());
    }
    const bool html = es_html(b.tipo);
    // A resource request to another host can be answered with HTML; that answer is neither stored
    // nor reported as a failure.
    if (html && !mismo_sitio(final)) continue;
    // The page's one reading: links, then whatever `al_leer_pagina` makes of it.
    pelmo_espejo::dom::NodoPtr arbol;
    if (html && opciones.render && temporal) {
      auto hecho = opciones.render->dom(*temporal, opciones.proxy_del_entorno, b.url.texto());
      if (!hecho) {
        informe.sin_render.emplace_back(b.url.texto(), std::move(hecho).error());
      } else {
        arbol = pelmo_espejo::dom::parsear(*hecho);
        // Both documents pass through the same parser and serializer, so differences of mere
        // notation do not count as a change made by scripts.
        const std::string antes = pelmo_espejo::dom::serializar(*pelmo_espejo::dom::parsear(b.cuerpo.en_memoria()));
        if (antes != pelmo_espejo::dom::serializar(*arbol)) ++informe.renderizadas;
        b.cuerpo = Cuerpo(std::move(*hecho));
        b.tipo = "text/html; charset=utf-8";
      }
    }
    // Counted after rendering, so the total reflects the body that is stored.
    total += b.cuerpo.size();
    // What comes next is the queue's front (links join its back), once the limits let it, as
    // they will with this file stored. A browser that renders a page makes requests of its own,
    // so then nothing is sent ahead.
    if (html && !opciones.render && !cola.empty() && total < opciones.max_total &&
        bajados.size() + (bajados.contains(final.texto()) ? 0 : 1) < opciones.max_archivos)
      adelanto.dar([this, siguiente = cola.front()] { return pedir(siguiente.first, siguiente.second); });
    if (html) {
      if (!arbol) arbol = pelmo_espejo::dom::parsear(b.cuerpo.en_memoria());
      for (auto& [texto, clase] : referencias_html(*arbol)) {
        // Resolved against the final address, since relative links on a redirected page start from
        // where it was served.
        auto u = b.url.unir(base::recortar_espacios(texto));
        if (!u) continue;
        if (clase != Tipo::Pagina) {
          encolar(*u, clase);
          continue;
        }
        const std::string_view ruta = u->ruta();
        // Only the last segment is tested for a dot: "/docs/guia.pdf" becomes a resource, while
        // "/v1.2/notas" stays a page.
        const std::string_view ultimo = ruta.substr(ruta.rfind('/') + 1);
        if (mismo_sitio(*u) && ultimo.find('.') != std::string_view::npos && !ruta.ends_with(".html") &&
            !ruta.ends_with(".htm")) {
          // A linked document, image or archive; still never one of the skipped paths.
          if (!foreign_wordpress::ruta_saltada(*u)) encolar(*u, Tipo::Recurso);
        } else if (!solo_recursos) {
          encolar(*u, Tipo::Pagina);
        }
      }
      // Links are already collected, so the hook may change the tree. The page is not in `bajados`
      // yet, and the next request may be in flight, so the hook must not call pedir.
      if (al_leer_pagina) al_leer_pagina(b, *arbol);
    } else if (es_css(b.tipo, b.url)) {
      // Imported style sheets pass through here in turn, so their own references are found too.
      for (const std::string& texto : urls_css(base::utf8_reparado(b.cuerpo.en_memoria())))
        if (auto u = b.url.unir(base::recortar_espacios(texto))) encolar(*u, Tipo::Recurso);
    }
    guardar(final.texto(), std::move(b));
  }
}

void Absorber::guardar(std::string llave, Bajado bajado) {
  if (!bajado.cuerpo.en_disco()) depositar(bajado.cuerpo);
  // An address that was already queued when a redirect led to it is downloaded again; the new copy
  // replaces the old and the file count stays the same.
  bajados.insert_or_assign(std::move(llave), std::move(bajado));
}

// Moves a body into the crawler's file; when that cannot be done it stays in memory (more
// memory rather than a lost file). A body it replaces keeps its bytes in the file, unread.
void Absorber::depositar(Cuerpo& c) {
  // The store is created with the first body. A failed creation is remembered and not retried, so
  // later bodies stay in memory.
  if (!deposito_ && !sin_deposito_) {
    auto d = Deposito::crear(lugar_deposito_);
    if (d) deposito_ = std::make_unique<Deposito>(std::move(*d));
    else sin_deposito_ = true;
  }
  const auto desde = deposito_ ? deposito_->anadir(c.datos_) : std::nullopt;
  if (!desde) {
    c.datos_.shrink_to_fit();
    return;
  }
  // A plain pointer into the store this crawler owns, so a deposited body must not be read after
  // the crawler is gone.
  c.deposito_ = deposito_.get();
  c.desde_ = *desde;
  std::string().swap(c.datos_);  // assigning an empty string would keep the capacity
}

}  // namespace pelmo_absorber
