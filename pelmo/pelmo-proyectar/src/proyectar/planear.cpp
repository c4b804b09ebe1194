// The page plan: the context, then language by language the entry pages, members-only entry
// pages, listings, tag pages, cart, home, account and newsletter pages and feeds; then the
// extra outputs, the 404 page, the search indexes, the sitemap, robots.txt and _redirects.
#include <algorithm>
#include <iterator>

#include "base/archivo.hpp"
#include "base/paralelo.hpp"
#include "corrida.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/boletin.hpp"
#include "pelmo_proyectar/cuentas.hpp"
#include "pelmo_proyectar/markdown.hpp"
#include "pelmo_proyectar/tienda.hpp"

namespace pelmo_proyectar::corrida {

namespace modelo = pelmo_core::modelo;
using pelmo_core::Defecto;
using pelmo_core::Mensaje;
using pelmo_plantilla::Lista;
using pelmo_plantilla::Mapa;
using Valor = pelmo_plantilla::Valor;
using Entradas = std::vector<const modelo::Entrada*>;

// A folder address gets an index file, so "/es/blog/" becomes "/es/blog/index.html", while
// "/feed.xml" stays unchanged.
std::string archivo_de(std::string_view direccion) {
  std::string s(direccion);
  if (!s.empty() && s.back() == '/') s += "index.html";
  return s;
}

std::optional<Defecto> Corrida::reclamar(const std::string& ruta, bool de_miembros, const std::string& autor,
                                         const std::string& archivo_autor) {
  auto& duenos = de_miembros ? duenos_miembros : duenos_publicos;
  // emplace doesn't overwrite, so the first author keeps the path and is the one named in the
  // defect of each later claim. Public and members' paths have separate maps, so the same path may
  // exist once in each.
  auto [it, nuevo] = duenos.emplace(ruta, autor);
  if (nuevo) return std::nullopt;
  return Defecto::error(archivo_autor, std::nullopt,
                        Mensaje("pelmo-def-url-taken").con("url", ruta).con("other", it->second));
}

namespace {

// Appends jobs to the run in a fixed order. Their `raiz` functions run later, in ejecutar, on
// several threads and after this object is gone. They may therefore refer to the context, types
// and entries, which outlive the plan, but must hold local values by copy or shared pointer and
// must not capture `this`.
class Plan {
 public:
  explicit Plan(Corrida& c) : c_(c), s_(c.proyecto.sitio), ctx_(*c.ctx) {}

  void idioma(const modelo::Idioma& l) {
    const std::string& codigo = l.code;
    const std::string prefijo = s_.prefijo(codigo);
    // Built once per language and shared by the jobs that receive it, so the text table isn't
    // rebuilt for each page.
    auto textos = std::make_shared<const Valor>(ctx_.textos(codigo));
    for (const auto& tipo : s_.types) {
      const Entradas todas = ctx_.de_tipo_todas(tipo, codigo);
      Entradas publicas;
      std::copy_if(todas.begin(), todas.end(), std::back_inserter(publicas),
                   [&](const modelo::Entrada* e) { return !cuentas::de_miembros(*e, codigo, s_); });
      // Public pages are planned before members' pages. The order decides who claims a path first
      // and the order in which defects are reported.
      for (const auto* e : publicas) pagina_de_entrada(tipo, *e, codigo, textos, false);
      for (const auto* e : todas)
        if (cuentas::de_miembros(*e, codigo, s_)) pagina_de_entrada(tipo, *e, codigo, textos, true);
      // Tag pages use the same template as the listing, so when listados has reported it missing
      // they are skipped and the defect isn't repeated.
      if (listados(tipo, publicas, codigo, prefijo, textos)) etiquetas(tipo, publicas, codigo, textos);
    }
    if (s_.shop) carrito(codigo, prefijo, textos);
    if (c_.juego.plantillas.contains("home")) inicio(codigo, prefijo, textos);
    // Account pages exist only if the site has members' content and an `account` template. Each
    // language gets two, the plain one and the one for the reset step, both from the same
    // template.
    if (c_.hay_miembros && c_.juego.plantillas.contains("account")) {
      for (bool reinicio : {false, true}) {
        const std::string ruta = reinicio ? "/account/reset/" : "/account/";
        pagina_fija("account", codigo, prefijo + ruta, todas_las(ruta), textos, "account",
                    [codigo, reinicio] { return cuentas::pagina(codigo, reinicio); });
      }
    }
    if (s_.newsletter)
      pagina_fija("newsletter", codigo, prefijo + "/newsletter/", todas_las("/newsletter/"), textos, "newsletter",
                  [codigo] { return boletin::pagina(codigo); });
    if (s_.feed) feeds(codigo, prefijo);
  }

  void salidas_extra() {
    for (const auto& o : s_.outputs) {
      const auto* tipo = s_.tipo(o.type);
      if (!tipo) {
        Trabajo t;
        // The defect travels as a job, so ejecutar reports it in its place among the others and
        // cerrar then fails the run.
        t.defecto = Defecto::error("pelmo.toml", "outputs",
                                   Mensaje("pelmo-def-output-unknown-type").con("path", o.path).con("type", o.type));
        c_.trabajos.push_back(std::move(t));
        continue;
      }
      for (std::size_t i = 0; i < s_.languages.size(); ++i) {
        const std::string& codigo = s_.languages[i].code;
        // Without "{prefix}" the path is the same in every language, so it is written once, for
        // the first language. With it, "{prefix}/data.json" gives "/data.json" for an empty prefix
        // and "/es/data.json" for "/es".
        if (i != 0 && o.path.find("{prefix}") == std::string::npos) continue;
        const std::string direccion = reemplazar_todo(o.path, "{prefix}", s_.prefijo(codigo));
        Alternas alternas;
        for (const auto& l : s_.languages) alternas[l.code] = reemplazar_todo(o.path, "{prefix}", s_.prefijo(l.code));
        Entradas publicas = ctx_.de_tipo(*tipo, codigo);
        Trabajo t;
        t.ruta = archivo_de(direccion);
        t.plantilla = o.template_;
        t.raiz = [&ctx = ctx_, tipo, publicas = std::move(publicas), codigo, alternas = std::move(alternas), direccion] {
          Lista items;
          for (const auto* e : publicas) items.push_back(ctx.entrada(*tipo, *e, codigo));
          return raiz_de(ctx.sitio(codigo, alternas, direccion), "page",
                         Valor::mapa({{"items", Valor(std::move(items))}}), ctx.textos(codigo));
        };
        // Queued without claiming its path, like the other site-wide outputs below. If an earlier
        // public job has the same path, ejecutar replaces that file without a defect, so the order
        // of these calls in planear matters.
        c_.trabajos.push_back(std::move(t));
      }
    }
  }

  void pagina_404() {
    if (!c_.juego.plantillas.contains("404")) return;
    Trabajo t;
    t.ruta = "/404.html";
    t.plantilla = "404";
    t.raiz = [&ctx = ctx_, base = s_.base()] {
      Mapa m;
      // There is a single 404 page, in the base language. With no alternates given, its language
      // links lead to the home pages.
      m.poner("site", ctx.sitio(base, {}, ""));
      m.poner("texts", ctx.textos(base));
      return Valor(std::move(m));
    };
    c_.trabajos.push_back(std::move(t));
  }

  // Builds one search index per language in three steps: it collects the candidates in order, does
  // the costly text work in parallel, and adds the results in the collected order. That keeps the
  // index bytes independent of the number of threads.
  void indices() {
    for (const auto& l : s_.languages) {
      struct Candidato {
        const modelo::Tipo* tipo;
        const modelo::Entrada* entrada;
        std::string url;
        Indexado hecho;
        std::vector<std::string> palabras;
      };
      std::vector<Candidato> candidatos;
      for (const auto& tipo : s_.types)
        for (const auto* e : ctx_.de_tipo_todas(tipo, l.code)) {
          auto url = url_de(s_, tipo, *e, l.code);
          // de_tipo_todas still includes members' entries and, in a draft run, unpublished ones;
          // neither may show up in a public index.
          if (!url || e->estado != modelo::Estado::Publicado || cuentas::de_miembros(*e, l.code, s_)) continue;
          candidatos.push_back({&tipo, e, std::move(*url), {}, {}});
        }
      // Each job writes only to its own candidate, and the vector doesn't grow during the pass, so
      // the references stay valid.
      base::en_paralelo(candidatos.size(), c_.opciones.hilos, [&](std::size_t i) {
        auto& k = candidatos[i];
        const auto& e = *k.entrada;
        k.hecho.idioma = l.code;
        k.hecho.texto = ctx_.texto_buscable(*k.tipo, e, l.code);
        const auto* titulo = texto_en(e, l.code, "title", s_);
        const auto* desc = texto_en(e, l.code, "description", s_);
        k.hecho.documento = {k.url, titulo ? *titulo : e.clave,
                             desc && !solo_blancos(*desc) ? *desc : markdown::plano(ctx_.cuerpo(e, l.code), 240)};
        k.palabras = keldo_core::busqueda::distintas(k.hecho.texto);
      });
      auto indice = keldo_core::busqueda::Indice::nuevo(l.code);
      for (auto& k : candidatos) {
        // Must come before the next line, which moves the document and its text out of the
        // candidate.
        indice.agregar_distintas(k.hecho.documento, k.palabras);
        c_.documentos.push_back(std::move(k.hecho));
      }
      const auto bytes = indice.codificar();
      Trabajo t;
      t.ruta = keldo_core::busqueda::ruta_indice(l.code);
      t.bytes.assign(bytes.begin(), bytes.end());
      c_.trabajos.push_back(std::move(t));
    }
  }

  void mapa_del_sitio() {
    Trabajo t;
    t.ruta = "/sitemap.xml";
    if (c_.juego.plantillas.contains("sitemap")) {
      t.plantilla = "sitemap";
      t.raiz = [&ctx = ctx_, base = s_.base()] {
        Mapa m;
        m.poner("site", ctx.sitio(base, {}, "/sitemap.xml"));
        // A site's own template gets the entries grouped by language and type, each as a full
        // entry value, and not the records collected in `sitemap`.
        m.poner("langs", Valor(ctx.mapa_del_sitio([&ctx](const modelo::Tipo& tipo, const modelo::Entrada& e,
                                                             std::string_view codigo) { return ctx.entrada(tipo, e, codigo); })));
        m.poner("texts", ctx.textos(base));
        return Valor(std::move(m));
      };
    } else {
      // These records are gathered while entry and home pages are planned, so this must run after
      // every language. Sorting a copy leaves the run's list in planning order.
      auto registros = c_.sitemap;
      std::stable_sort(registros.begin(), registros.end(),
                       [](const auto& a, const auto& b) { return orden_de_urls(a, b) < 0; });
      t.bytes = foreign_feed::escribir::sitemap(registros);
    }
    c_.trabajos.push_back(std::move(t));
  }

  void robots() {
    Trabajo t;
    t.ruta = "/robots.txt";
    if (c_.juego.plantillas.contains("robots")) {
      t.plantilla = "robots";
      t.raiz = [&ctx = ctx_, base = s_.base()] {
        Mapa m;
        m.poner("site", ctx.sitio(base, {}, "/robots.txt"));
        m.poner("texts", ctx.textos(base));
        return Valor(std::move(m));
      };
    } else {
      // Without a `robots` template the file lets every crawler in and names the site map by its
      // absolute address.
      t.bytes = "User-agent: *\nAllow: /\nSitemap: " + s_.url + "/sitemap.xml\n";
    }
    c_.trabajos.push_back(std::move(t));
  }

  void redirecciones() {
    // Read beneath the site folder, bounded and without waiting: a link out of the site, a FIFO
    // or a device there is passed over like a missing file.
    const auto& raiz = c_.proyecto.raiz;
    auto bytes = base::leer_archivo_debajo(raiz, raiz / "_redirects", base::kTopeArchivoDeSitio);
    if (!bytes) return;
    Trabajo t;
    t.ruta = "/_redirects";
    t.bytes = std::string(base::como_texto(*bytes));
    c_.trabajos.push_back(std::move(t));
  }

 private:
  // Gives a page the three top-level keys its template expects: `site`, `texts` and one for the
  // content, which is "page" or, on the home page, "recent".
  static Valor raiz_de(Valor sitio, const char* clave, Valor valor, Valor textos) {
    Mapa m;
    m.poner("site", std::move(sitio));
    m.poner(clave, std::move(valor));
    m.poner("texts", std::move(textos));
    return Valor(std::move(m));
  }

  // For pages that exist in every language: "/cart/" with the prefixes "" and "/es" gives "/cart/"
  // and "/es/cart/".
  Alternas todas_las(std::string_view ruta) const {
    Alternas a;
    for (const auto& l : s_.languages) a[l.code] = s_.prefijo(l.code) + std::string(ruta);
    return a;
  }

  // Plans a page whose path is claimed; a taken path becomes the defect instead.
  void plan(Trabajo t, const std::string& autor, const std::string& archivo_autor) {
    if (auto d = c_.reclamar(t.ruta, t.miembros, autor, archivo_autor)) {
      // The job keeps its place in the plan, so defects come out in planning order. The template
      // is cleared because ejecutar renders each job that has one.
      t.plantilla.clear();
      t.raiz = nullptr;
      t.defecto = std::move(d);
    }
    c_.trabajos.push_back(std::move(t));
  }

  std::string archivo_de_entrada(const modelo::Entrada& e, std::string_view codigo) const {
    const auto* v = e.version(codigo);
    // The name shown in a path conflict: the source file relative to the project folder, or
    // "type/key" when this language has no version.
    return v ? pelmo_core::carpeta::rel(c_.proyecto.raiz, v->ruta) : e.tipo + "/" + e.clave;
  }

  void pagina_de_entrada(const modelo::Tipo& tipo, const modelo::Entrada& e, const std::string& codigo,
                         const std::shared_ptr<const Valor>& textos, bool de_miembros) {
    const std::string direccion = url_de(s_, tipo, e, codigo).value_or("");
    auto alternas = ctx_.alternas(tipo, e);
    // Drafts and members' pages are still built but never enter the site map.
    if (!de_miembros && e.estado == modelo::Estado::Publicado) {
      foreign_feed::escribir::UrlSitemap r;
      r.loc = s_.url + direccion;
      r.lastmod = segundos_de(e, s_);
      // Reads the alternates here, before the job below takes them over by move.
      for (const auto& [k, url] : alternas) r.alternas.emplace_back(k, s_.url + url);
      c_.sitemap.push_back(std::move(r));
    }
    Trabajo t;
    t.ruta = archivo_de(direccion);
    t.miembros = de_miembros;
    t.plantilla = tipo.template_;
    // The type and entry are captured by reference, which holds because both live in the project
    // for the whole run.
    t.raiz = [&ctx = ctx_, &tipo, &e, codigo, alternas = std::move(alternas), direccion, textos] {
      Mapa m;
      m.poner("site", ctx.sitio(codigo, alternas, direccion));
      m.poner("entry", ctx.entrada(tipo, e, codigo));
      m.poner("texts", *textos);
      return Valor(std::move(m));
    };
    const std::string archivo = archivo_de_entrada(e, codigo);
    plan(std::move(t), archivo, archivo);
  }

  bool listados(const modelo::Tipo& tipo, const Entradas& publicas, const std::string& codigo,
                const std::string& prefijo, const std::shared_ptr<const Valor>& textos) {
    // The result tells whether tag pages may follow. A type without a listing still returns true,
    // since it may have tags; false means that the list template is missing.
    if (!tipo.list) return true;
    const std::string plantilla = tipo.list_template.value_or("list");
    if (!c_.juego.plantillas.contains(plantilla)) {
      Trabajo t;
      t.defecto = Defecto::error("pelmo.toml", "list_template",
                                 Mensaje("pelmo-def-no-list-template").con("type", tipo.name).con("template", plantilla));
      c_.trabajos.push_back(std::move(t));
      return false;
    }
    // A page size of 0 counts as 1, which keeps the division below valid.
    const std::size_t por_pagina = std::max<std::uint64_t>(tipo.per_page, 1);
    // Rounds up: 25 entries at 10 a page give (25 + 9) / 10 = 3 pages. With no entries the result
    // is still 1, so the listing address exists and shows an empty list.
    const std::size_t paginas = std::max<std::size_t>(1, (publicas.size() + por_pagina - 1) / por_pagina);
    const std::string base = prefijo + *tipo.list;
    // The first page has the bare address and later ones a suffix, so "/blog/" is followed by
    // "/blog/page/2/".
    auto direccion = [&](std::size_t k) { return k == 1 ? base : base + "page/" + std::to_string(k) + "/"; };
    // Every page of the listing points to the first page in the other languages, since those may
    // have fewer pages.
    Alternas alternas = todas_las(*tipo.list);
    for (std::size_t k = 1; k <= paginas; ++k) {
      const std::size_t desde = (k - 1) * por_pagina;
      // Both ends are capped at the number of entries: for 25 entries and page 3, the start is 20
      // and the end is 25, not 30. An empty list gives the range from 0 to 0.
      Entradas trozo(publicas.begin() + static_cast<std::ptrdiff_t>(std::min(desde, publicas.size())),
                     publicas.begin() + static_cast<std::ptrdiff_t>(std::min(desde + por_pagina, publicas.size())));
      std::optional<std::string> previa, siguiente;
      if (k > 1) previa = direccion(k - 1);
      if (k < paginas) siguiente = direccion(k + 1);
      const std::string aqui = direccion(k);
      Trabajo t;
      t.ruta = archivo_de(aqui);
      t.plantilla = plantilla;
      t.raiz = [&ctx = ctx_, &tipo, codigo, trozo = std::move(trozo), k, paginas, previa, siguiente, alternas, aqui,
                textos] {
        Lista items;
        for (const auto* e : trozo) items.push_back(ctx.entrada(tipo, *e, codigo));
        Mapa pagina;
        pagina.poner("items", Valor(std::move(items)));
        pagina.poner("number", Valor::texto(std::to_string(k)));
        pagina.poner("total", Valor::texto(std::to_string(paginas)));
        // `prev` is absent on the first page and `next` on the last, and templates test for that.
        if (previa) pagina.poner("prev", Valor::texto(*previa));
        if (siguiente) pagina.poner("next", Valor::texto(*siguiente));
        return raiz_de(ctx.sitio(codigo, alternas, aqui), "page", Valor(std::move(pagina)), *textos);
      };
      plan(std::move(t), "types." + tipo.name + ".list", "pelmo.toml");
    }
    return true;
  }

  void etiquetas(const modelo::Tipo& tipo, const Entradas& publicas, const std::string& codigo,
                 const std::shared_ptr<const Valor>& textos) {
    if (!tipo.tag_route) return;
    const std::string plantilla = tipo.list_template.value_or("list");
    if (!c_.juego.plantillas.contains(plantilla)) return;
    std::map<std::string, std::pair<std::string, Entradas>, std::less<>> grupos;
    for (const auto* e : publicas)
      for (auto& t : textos_de(e->campo(codigo, "tags", s_))) {
        // Tags are grouped by slug, so spellings that give the same slug share one page instead of
        // competing for its path. The page shows the spelling met first, in the order of the
        // public entries.
        auto& g = grupos[slug_etiqueta(t)];
        if (g.second.empty()) g.first = t;
        g.second.push_back(e);
      }
    for (auto& [slug, grupo] : grupos) {
      const std::string aqui = *url_de_etiqueta(s_, tipo, codigo, grupo.first);
      Trabajo t;
      t.ruta = archivo_de(aqui);
      t.plantilla = plantilla;
      t.raiz = [&ctx = ctx_, &tipo, codigo, nombre = grupo.first, entradas = grupo.second, aqui, textos] {
        Lista items;
        for (const auto* e : entradas) items.push_back(ctx.entrada(tipo, *e, codigo));
        Mapa pagina;
        pagina.poner("items", Valor(std::move(items)));
        pagina.poner("tag", Valor::texto(nombre));
        // Tag pages aren't divided: all entries of the tag are on one page, so the counts are
        // fixed and there is no `prev` or `next`. The empty alternates send the language links to
        // the home pages, as a tag may not exist in another language.
        pagina.poner("number", Valor::texto("1"));
        pagina.poner("total", Valor::texto("1"));
        return raiz_de(ctx.sitio(codigo, {}, aqui), "page", Valor(std::move(pagina)), *textos);
      };
      plan(std::move(t), "types." + tipo.name + ".tag_route", "pelmo.toml");
    }
  }

  // Plans a page whose content doesn't come from an entry. `pagina` is called at rendering time on
  // a worker thread, so it must own what it uses.
  void pagina_fija(const char* plantilla, const std::string& codigo, const std::string& aqui, Alternas alternas,
                   const std::shared_ptr<const Valor>& textos, const std::string& autor,
                   std::function<Valor()> pagina) {
    Trabajo t;
    t.ruta = archivo_de(aqui);
    t.plantilla = plantilla;
    t.raiz = [&ctx = ctx_, codigo, aqui, alternas = std::move(alternas), textos, pagina = std::move(pagina)] {
      return raiz_de(ctx.sitio(codigo, alternas, aqui), "page", pagina(), *textos);
    };
    plan(std::move(t), autor, "pelmo.toml");
  }

  void carrito(const std::string& codigo, const std::string& prefijo, const std::shared_ptr<const Valor>& textos) {
    const std::string& checkout = s_.shop->checkout;
    // The content is built now, once per language, and the job returns a copy of it. The catalog
    // address has no language prefix, so the carts of all languages read the same file.
    auto pagina = std::make_shared<Valor>(Valor::mapa({
        {"title", Valor::texto(lokia_localize::t_en(codigo, "pelmo-shop-cart"))},
        {"catalog", Valor::texto("/shop/catalog.json")},
        {"checkout", Valor::texto(checkout)},
        {"noscript", Valor::texto(lokia_localize::t_en(codigo, "pelmo-shop-noscript"))},
        {"texts", Valor::html(tienda::textos(codigo))},
    }));
    pagina_fija("cart", codigo, prefijo + "/cart/", todas_las("/cart/"), textos, "cart", [pagina] { return *pagina; });
  }

  void inicio(const std::string& codigo, const std::string& prefijo, const std::shared_ptr<const Valor>& textos) {
    const std::string aqui = prefijo + "/";
    Alternas alternas = todas_las("/");
    std::vector<std::pair<const modelo::Tipo*, Entradas>> recientes;
    for (const auto& tipo : s_.types) {
      auto v = ctx_.de_tipo(tipo, codigo);
      // Keeps the first ten in the order of de_tipo. Drafts count among them in a run that shows
      // drafts.
      if (v.size() > 10) v.resize(10);
      recientes.emplace_back(&tipo, std::move(v));
    }
    foreign_feed::escribir::UrlSitemap r;
    r.loc = s_.url + aqui;
    for (const auto& [k, url] : alternas) r.alternas.emplace_back(k, s_.url + url);
    // The home page enters the site map without a modification time, since it has no date of its
    // own.
    c_.sitemap.push_back(std::move(r));
    Trabajo t;
    t.ruta = archivo_de(aqui);
    t.plantilla = "home";
    t.raiz = [&ctx = ctx_, codigo, aqui, alternas, recientes = std::move(recientes), textos] {
      std::vector<Mapa::Par> pares;
      for (const auto& [tipo, entradas] : recientes) {
        Lista l;
        for (const auto* e : entradas) l.push_back(ctx.entrada(*tipo, *e, codigo));
        // A type without entries still gets its key, with an empty list.
        pares.emplace_back(tipo->name, Valor(std::move(l)));
      }
      return raiz_de(ctx.sitio(codigo, alternas, aqui), "recent", Valor(Mapa(std::move(pares))), *textos);
    };
    plan(std::move(t), "home", "pelmo.toml");
  }

  void feeds(const std::string& codigo, const std::string& prefijo) {
    const auto& feed = *s_.feed;
    const auto* tipo = s_.tipo(feed.type);
    // An unknown feed type means that no feed is written, and no defect is added here.
    if (!tipo) return;
    foreign_feed::escribir::Canal canal;
    canal.titulo = s_.name;
    canal.enlace = s_.url + prefijo + "/";
    canal.enlace_propio = s_.url + prefijo + "/feed.xml";
    canal.descripcion = s_.description;
    canal.idioma = codigo;
    for (const auto* e : ctx_.de_tipo(*tipo, codigo)) {
      // Tested before the draft check, so skipped drafts don't use up places: with a limit of 20,
      // the feed holds up to 20 published entries.
      if (canal.items.size() >= feed.items) break;
      if (e->estado != modelo::Estado::Publicado) continue;
      foreign_feed::escribir::Item item;
      item.enlace = s_.url + url_de(s_, *tipo, *e, codigo).value_or("");
      const auto* titulo = texto_en(*e, codigo, "title", s_);
      item.titulo = titulo ? *titulo : e->clave;
      item.categorias = textos_de(e->campo(codigo, "tags", s_));
      if (const auto* d = texto_en(*e, codigo, "description", s_)) item.resumen = *d;
      if (feed.full_text) item.contenido = ctx_.cuerpo(*e, codigo);
      if (const auto* a = texto_en(*e, codigo, "author", s_))
        item.autor = *a;
      else
        item.autor = s_.author;
      // An undated entry counts as 0, so it can't raise the channel's update time on the next
      // line.
      item.fecha = segundos_de(*e, s_).value_or(0);
      canal.actualizado = std::max(canal.actualizado, item.fecha);
      canal.items.push_back(std::move(item));
    }
    Trabajo rss;
    rss.ruta = prefijo + "/feed.xml";
    // The feed text is made during planning, so this job carries finished bytes and no template.
    // Both feeds claim their paths, so a page with the same address gives a defect.
    rss.bytes = foreign_feed::escribir::rss(canal);
    plan(std::move(rss), "feed", "pelmo.toml");
    Trabajo atom;
    atom.ruta = prefijo + "/feed.atom";
    atom.bytes = foreign_feed::escribir::atom(canal);
    plan(std::move(atom), "feed", "pelmo.toml");
  }

  Corrida& c_;
  const modelo::Sitio& s_;
  const Ctx& ctx_;
};

// The year of the latest base-language date among all entries.
std::string anio_del_sitio(const pelmo_core::carpeta::Proyecto& p) {
  // The year comes from the content and not from the clock, so rebuilding an unchanged project in
  // another year gives the same pages. Entries of every state count; without a readable date the
  // result is empty.
  std::optional<std::pair<std::uint64_t, std::int32_t>> mejor;
  for (const auto& e : p.entradas) {
    const auto v = cabecera(e.campo(p.sitio.base(), "date", p.sitio));
    const auto s = fechas::segundos(v);
    const auto l = fechas::local(v);
    if (!s || !l) continue;
    // Pairs compare the instant first and the year second. If two dates name the same instant but
    // fall in 2024 and 2025 by their local time, 2025 wins.
    const std::pair candidato{*s, l->anio};
    if (!mejor || candidato >= *mejor) mejor = candidato;
  }
  return mejor ? std::to_string(mejor->second) : std::string();
}

}  // namespace

void planear(Corrida& c) {
  c.ctx = std::make_unique<Ctx>(c.proyecto, c.opciones, c.juego);
  auto& ctx = *c.ctx;
  ctx.anio = anio_del_sitio(c.proyecto);
  ctx.css_bloques = c.css_bloques;
  ctx.js_formularios = c.js_formularios;
  ctx.js_carrito = c.js_carrito;
  ctx.tema = c.tema;
  // Has to follow the assignments above: it renders block fields with the style sheet and form
  // script and keeps the results, so later changes to those settings would not reach them.
  ctx.preparar(c.opciones.hilos);

  Plan plan(c);
  // The languages go first because the site map is written from records that these calls collect.
  for (const auto& l : c.proyecto.sitio.languages) plan.idioma(l);
  plan.salidas_extra();
  plan.pagina_404();
  plan.indices();
  plan.mapa_del_sitio();
  plan.robots();
  plan.redirecciones();
}

void ejecutar(Corrida& c) {
  // One optional slot per job, so threads never write to the same element. Jobs without a template
  // leave theirs empty, and the loop below must not read it for them.
  std::vector<std::optional<base::Resultado<std::string, Defecto>>> hechos(c.trabajos.size());
  base::en_paralelo(c.trabajos.size(), c.opciones.hilos, [&](std::size_t i) {
    const auto& t = c.trabajos[i];
    if (t.plantilla.empty()) return;
    hechos[i].emplace(c.ctx->pagina(t.plantilla, t.raiz()));
  });
  // Results are applied on one thread in planned order, so for a repeated path the later job wins
  // however the threads ran.
  for (std::size_t i = 0; i < c.trabajos.size(); ++i) {
    auto& t = c.trabajos[i];
    auto& destino = t.miembros ? c.miembros : c.publicos;
    if (t.defecto) {
      c.de_render.push_back(std::move(*t.defecto));
    } else if (t.plantilla.empty()) {
      destino[t.ruta] = Contenido{std::move(t.bytes), {}};
    } else if (*hechos[i]) {
      destino[t.ruta] = Contenido{std::move(**hechos[i]), {}};
    } else {
      // A failed page doesn't stop the loop, so one run collects every render defect before cerrar
      // turns them into a failure.
      c.de_render.push_back(std::move(hechos[i]->error()));
    }
  }
  c.trabajos.clear();
}

}  // namespace pelmo_proyectar::corrida
