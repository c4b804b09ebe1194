/*
 * Turns the project's entries, site settings and texts into the values that templates receive, and
 * renders a page from a template name and such a value. The constructor indexes the entries so
 * that links can be resolved; preparar then computes bodies and entry values in parallel and keeps
 * one slot per entry and language. cuerpo and entrada look in that slot first and compute the
 * result on the spot when it isn't ready. Settings such as css_bloques and js_formularios must be
 * in place before preparar, because the values it keeps are built from them.
 */
#include "pelmo_proyectar/contexto.hpp"

#include <algorithm>
#include <filesystem>

#include "base/paralelo.hpp"
#include "foreign_feed/escribir.hpp"
#include "foreign_html/sanear.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/bloques.hpp"
#include "pelmo_proyectar/cuentas.hpp"
#include "pelmo_proyectar/markdown.hpp"
#include "pelmo_proyectar/tienda.hpp"

namespace pelmo_proyectar {

using pelmo_plantilla::Lista;
using pelmo_plantilla::Mapa;
using Valor = pelmo_plantilla::Valor;
namespace modelo = pelmo_core::modelo;

namespace {

// Repeated prefixes go too: "media/media//a.png" loses "media/" twice, then the slash, and gives
// "a.png", the form in which names are looked up in the project's media.
std::string sin_media_ni_barras(std::string_view v) {
  while (v.starts_with("media/")) v.remove_prefix(6);
  while (v.starts_with('/')) v.remove_prefix(1);
  return std::string(v);
}

std::string dia_local(const fechas::Local& l) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", l.anio, l.mes, l.dia);
  return buf;
}

// Whole minutes of reading at 220 words a minute, half to even, at least one.
std::uint64_t minutos(std::uint64_t palabras) {
  std::uint64_t q = palabras / 220, r = palabras % 220;
  // 330 words give q = 1 and r = 110, and the odd q rounds up to 2; 550 words give q = 2 and r =
  // 110, and the even q stays at 2. 50 words give 0, which the next line raises to 1.
  if (r > 110 || (r == 110 && q % 2 == 1)) ++q;
  return std::max<std::uint64_t>(q, 1);
}

// Gathers the strings of a nested value depth first. Table keys are left out, and numbers or other
// scalars add nothing. The newline after each string keeps the last word of one from joining the
// first word of the next.
void cadenas(const modelo::Valor& v, std::string& s) {
  if (const auto* t = v.como<std::string>()) {
    s += markdown::plano(*t, markdown::sin_limite);
    s += '\n';
  } else if (const auto* l = v.como<modelo::Lista>()) {
    for (const auto& e : *l) cadenas(e, s);
  } else if (const auto* t = v.como<modelo::Tabla>()) {
    for (const auto& [k, e] : *t) cadenas(e, s);
  }
}

// HTML an author wrote (an HTML body, a field of the `html` kind) follows the switch that HTML
// inside Markdown follows: as written only when the site file lets raw HTML through, otherwise
// through the allow-list sanitizer, so an author's markup carries no script onto the page.
std::string html_de_autor(const modelo::Sitio& s, std::string html) {
  return s.raw_html ? html : foreign_html::sanear(html);
}

}  // namespace

Ctx::Ctx(const pelmo_core::carpeta::Proyecto& p, const Opciones& o, const pelmo_plantilla::Juego& j)
    : proyecto(p), opciones(o), juego(j) {
  // Both indexes are built from p.entradas, and the first one stores pointers to its elements, so
  // that container must stay in place while this object is used. With a repeated type and key,
  // emplace keeps the first entry; por_clave lists every type that has the key, in project order.
  for (const auto& e : p.entradas) {
    por_tipo_clave.emplace(std::pair{e.tipo, e.clave}, &e);
    por_clave[e.clave].emplace_back(e.tipo, e.clave);
  }
}

Valor Ctx::sitio(std::string_view idioma, const Alternas& alternas, std::string_view actual) const {
  const auto& s = proyecto.sitio;
  const std::string prefijo = s.prefijo(idioma);
  Lista idiomas;
  for (const auto& l : s.languages) {
    // A language with no alternate address for this page links to its home page, so the language
    // list is complete on every page.
    auto it = alternas.find(l.code);
    idiomas.push_back(Valor::mapa({{"code", Valor::texto(l.code)},
                                   {"url", Valor::texto(it != alternas.end() ? it->second : s.prefijo(l.code) + "/")},
                                   {"current", Valor::booleano(l.code == idioma)}}));
  }
  Mapa menus;
  for (const auto& [nombre, items] : s.menus) {
    Lista lista;
    for (const auto& item : items) {
      // The label falls back to the base language, and to an empty text when that is missing too.
      auto et = item.label.find(idioma);
      if (et == item.label.end()) et = item.label.find(s.base());
      std::string url;
      // An "@" target is looked up as an entry and gives an empty address if it can't be resolved.
      // Other targets are site paths that get the language prefix: with the prefix "/es", "/blog/"
      // becomes "/es/blog/".
      if (!item.to.empty() && item.to.front() == '@')
        url = resolver(item.to, idioma).value_or("");
      else
        url = prefijo + item.to;
      const bool actual_ = url == actual;
      lista.push_back(Valor::mapa({{"label", Valor::texto(et != item.label.end() ? et->second : "")},
                                   {"url", Valor::texto(std::move(url))},
                                   {"current", Valor::booleano(actual_)}}));
    }
    menus.poner(nombre, Valor(std::move(lista)));
  }
  // The `theme` key is set below even without a theme, then with a default-constructed value. The
  // same holds for `shop`, which needs both a shop in the site file and the address of its script.
  Valor tema_v;
  if (tema) {
    Mapa t;
    t.poner("css", Valor::texto(tema->css));
    t.poner("base", Valor::texto(tema->base));
    t.poner("header", Valor::texto(tema->header));
    t.poner("logo_position", Valor::texto(tema->logo_position));
    t.poner("logo_height", Valor::texto(tema->logo_height));
    t.poner("skip", Valor::texto(lokia_localize::t_en(idioma, "pelmo-skip-to-content")));
    if (tema->logo) t.poner("logo", Valor::texto(s.medios() + "/" + *tema->logo));
    tema_v = Valor(std::move(t));
  }
  Valor tienda_v;
  if (s.shop && js_carrito)
    tienda_v = Valor::mapa({{"cart", Valor::texto(prefijo + "/cart/")},
                            {"script", Valor::texto(*js_carrito)},
                            {"label", Valor::texto(lokia_localize::t_en(idioma, "pelmo-shop-cart"))}});
  Mapa m;
  m.poner("name", Valor::texto(s.name));
  m.poner("url", Valor::texto(s.url));
  m.poner("description", Valor::texto(s.description));
  m.poner("lang", Valor::texto(std::string(idioma)));
  m.poner("home", Valor::texto(prefijo + "/"));
  m.poner("year", Valor::texto(anio));
  m.poner("languages", Valor(std::move(idiomas)));
  m.poner("menus", Valor(std::move(menus)));
  m.poner("theme", std::move(tema_v));
  m.poner("shop", std::move(tienda_v));
  return Valor(std::move(m));
}

// Finds the slot that preparar filled for this entry and language. The entry is located by its
// address, so a copy of an entry, which lies outside the project's vector, has no slot and gets
// nullptr, as does an unknown language.
const Ctx::Hecho* Ctx::hecho(const Entrada& entrada, std::string_view idioma) const {
  // hechos_ stays empty until the first pass of preparar has ended, so up to then callers compute
  // their results directly.
  if (hechos_.empty() || proyecto.entradas.empty()) return nullptr;
  const auto* base = proyecto.entradas.data();
  if (&entrada < base || &entrada >= base + proyecto.entradas.size()) return nullptr;
  const auto& langs = proyecto.sitio.languages;
  for (std::size_t l = 0; l < langs.size(); ++l) {
    if (langs[l].code != idioma) continue;
    // Slots run entry by entry, then language by language: with three languages, entry 2 in
    // language 1 is slot 2 * 3 + 1 = 7. preparar splits its job number by the same rule, so the
    // two must change together.
    const auto& h = hechos_[static_cast<std::size_t>(&entrada - base) * langs.size() + l];
    return &h;
  }
  return nullptr;
}

std::string Ctx::cuerpo(const Entrada& entrada, std::string_view idioma) const {
  if (const auto* h = hecho(entrada, idioma)) {
    // A finished value is tried first because preparar empties the slot's own string once the
    // value holds the body. The unchecked lookups rely on entrada putting an HTML `body` into each
    // value it builds.
    if (h->valor_listo) return *h->valor.como_mapa()->buscar("body")->como_html();
    if (h->cuerpo_listo) return h->cuerpo;
  }
  const auto* v = entrada.version(idioma);
  if (!v) return {};
  const auto& s = proyecto.sitio;
  if (v->forma == modelo::Forma::Html) {
    // The media placeholder becomes an absolute address before the HTML goes through
    // html_de_autor, so the sanitizer sees the final addresses.
    return html_de_autor(s, reemplazar_todo(v->cuerpo, "{{media}}", s.url + s.medios()));
  }
  const std::string codigo(idioma);
  return markdown::a_html(v->cuerpo, s.raw_html,
                          [&](std::string_view enlace) { return resolver(enlace, codigo); });
}

// The callbacks own a copy of the language code, since the caller's view may end before they run,
// but they hold a plain pointer to this object, which has to outlive the returned environment.
bloques::Entorno Ctx::entorno(std::string_view idioma) const {
  const auto& s = proyecto.sitio;
  bloques::Entorno e;
  e.medios = s.medios();
  e.markdown = [this, codigo = std::string(idioma)](std::string_view texto) {
    return markdown::a_html(texto, proyecto.sitio.raw_html,
                            [&](std::string_view enlace) { return resolver(enlace, codigo); });
  };
  e.enlace = [this, codigo = std::string(idioma)](std::string_view enlace) {
    if (!enlace.starts_with('@')) return std::string(enlace);
    // A reference that can't be resolved becomes "#", so the link still has a target. Links
    // without "@" were returned unchanged above.
    return resolver(enlace, codigo).value_or("#");
  };
  e.hoja = css_bloques;
  if (js_formularios) e.formularios = *js_formularios;
  return e;
}

// Adds the sale keys only when the site has a shop, the entry is of the shop's type and a product
// can be read from it; otherwise the map stays as it was. The built-in templates test `buy` and
// `price_display` to choose the product layout.
void Ctx::producto(const Entrada& e, std::string_view idioma, Mapa& m) const {
  const auto& s = proyecto.sitio;
  if (!s.shop || e.tipo != s.shop->type) return;
  const auto p = pelmo_core::tienda::producto_de(e, s, *s.shop);
  if (!p) return;
  const auto* titulo = texto_en(e, idioma, "title", s);
  m.poner("price_display", Valor::texto(tienda::precio_de(*p, *s.shop, idioma)));
  m.poner("available", Valor::booleano(tienda::vendible(*p)));
  m.poner("buy", Valor::html(tienda::boton(e, *p, *s.shop, idioma, s.prefijo(idioma) + "/cart/", titulo ? *titulo : e.clave)));
}

Valor Ctx::entrada(const Tipo& tipo, const Entrada& e, std::string_view idioma) const {
  // During the second pass of preparar no value is ready yet, so this test fails there and the
  // value is built below. Later calls get the kept one.
  if (const auto* h = hecho(e, idioma); h && h->valor_listo) return h->valor;
  const auto& s = proyecto.sitio;
  std::optional<bloques::Entorno> entorno_bloques;
  Mapa m;
  // Declared fields first, so that the computed keys below win over a field of the same name.
  for (const auto& campo : tipo.fields) {
    const auto* v = e.campo(idioma, campo.name, s);
    if (!v) continue;
    const auto* texto = v->como<std::string>();
    if (campo.kind == modelo::Clase::Html && texto) {
      m.poner(campo.name, Valor::html(html_de_autor(s, *texto)));
    } else if (campo.kind == modelo::Clase::Bloques) {
      // The block environment is built at the first block field and reused for the others, so
      // entries without blocks don't pay for it.
      if (!entorno_bloques) entorno_bloques = entorno(idioma);
      m.poner(campo.name, Valor::html(bloques::html(*v, *entorno_bloques)));
    } else if (campo.kind == modelo::Clase::Medio && texto) {
      // A media field called `image` with "media/foto.jpg" gives `image`, the address under the
      // media folder, and `image_file`, "foto.jpg". `image_bytes` is added only if the project
      // knows the file and its size can be read, so templates must cope without it.
      const std::string nombre = sin_media_ni_barras(*texto);
      m.poner(campo.name, Valor::texto(s.medios() + "/" + nombre));
      m.poner(campo.name + "_file", Valor::texto(nombre));
      if (auto it = proyecto.medios.find(nombre); it != proyecto.medios.end()) {
        std::error_code ec;
        const auto tam = std::filesystem::file_size(it->second, ec);
        if (!ec) m.poner(campo.name + "_bytes", Valor::texto(std::to_string(tam)));
      }
    } else {
      m.poner(campo.name, valor(*v));
    }
  }
  // The date is read in the base language whichever language is asked for, so translations share
  // one date. The keys that follow are left out when it can't be parsed, not set to empty texts.
  const auto fecha = cabecera(e.campo(s.base(), "date", s));
  const auto segundos = fechas::segundos(fecha);
  if (segundos) {
    m.poner("date_iso", Valor::texto(foreign_feed::escribir::rfc3339(*segundos)));
    m.poner("date_day", Valor::texto(fechas::dia(*segundos)));
  }
  if (const auto l = fechas::local(fecha)) {
    m.poner("date_day_local", Valor::texto(dia_local(*l)));
    m.poner("date_long", Valor::texto(l->larga(idioma)));
    m.poner("date_rfc2822", Valor::texto(l->rfc2822()));
  }
  // This one copy of the body serves the word count, the reading time and the fallback summary
  // before it is moved into `body`; code that needs it has to stay above that move.
  std::string b = cuerpo(e, idioma);
  const auto n = palabras(b);
  m.poner("words", Valor::texto(std::to_string(n)));
  m.poner("minutes", Valor::texto(std::to_string(minutos(n))));
  Lista etiquetas;
  for (auto& t : textos_de(e.campo(idioma, "tags", s))) {
    // The address is worked out before the next line moves the tag's text away. A tag without an
    // address keeps its name and gets an empty `url`.
    std::string url = url_de_etiqueta(s, tipo, idioma, t).value_or("");
    etiquetas.push_back(Valor::mapa({{"name", Valor::texto(std::move(t))}, {"url", Valor::texto(std::move(url))}}));
  }
  m.poner("tags", Valor(std::move(etiquetas)));
  Lista otras;
  // The current language is left out here, unlike in the `languages` list of sitio, and languages
  // in which the entry has no address don't appear.
  for (const auto& [codigo, url] : alternas(tipo, e))
    if (codigo != idioma) otras.push_back(Valor::mapa({{"lang", Valor::texto(codigo)}, {"url", Valor::texto(url)}}));
  m.poner("alternates", Valor(std::move(otras)));
  const auto* version = e.version(idioma);
  m.poner("slug", Valor::texto(version ? version->slug : std::string()));
  m.poner("url", Valor::texto(url_de(s, tipo, e, idioma).value_or("")));
  const auto* descripcion = texto_en(e, idioma, "description", s);
  // A missing or blank description is replaced by the plain text of the body, cut at a limit of
  // 240.
  m.poner("summary", Valor::texto(descripcion && !solo_blancos(*descripcion) ? *descripcion : markdown::plano(b, 240)));
  m.poner("body", Valor::html(std::move(b)));
  m.poner("lang", Valor::texto(std::string(idioma)));
  m.poner("key", Valor::texto(e.clave));
  // True for whatever isn't published, so an archived entry counts as a draft here too.
  m.poner("draft", Valor::booleano(e.estado != modelo::Estado::Publicado));
  m.poner("stale", Valor::booleano(pelmo_core::validar::vieja(e, s, idioma)));
  m.poner("head", Valor::html(cabeza(s, tipo, e, idioma, segundos)));
  // Runs last, so that the sale keys win over declared fields with the same names.
  producto(e, idioma, m);
  return Valor(std::move(m));
}

Valor Ctx::textos(std::string_view idioma) const {
  std::vector<Mapa::Par> pares;
  auto poner = [&](std::string_view codigo) {
    if (auto it = proyecto.textos.find(codigo); it != proyecto.textos.end())
      for (const auto& [id, texto] : it->second) pares.emplace_back(id, Valor::texto(texto));
  };
  // Base texts go in first and the language's own after them, so an id present in both is in the
  // list twice, with the translation last.
  poner(proyecto.sitio.base());
  poner(idioma);
  return Valor(Mapa(std::move(pares)));
}

// Published entries are listed in every run, drafts when the options ask for them, and archived
// ones in neither case.
bool Ctx::listada(const Entrada& e) const {
  if (e.estado == modelo::Estado::Publicado) return true;
  return opciones.borradores && e.estado != modelo::Estado::Archivado;
}

std::vector<const Ctx::Entrada*> Ctx::de_tipo_todas(const Tipo& tipo, std::string_view idioma) const {
  std::vector<std::pair<std::optional<std::uint64_t>, const Entrada*>> v;
  for (const auto& e : proyecto.entradas)
    if (e.tipo == tipo.name && listada(e) && e.version(idioma))
      v.emplace_back(tipo.dated ? segundos_de(e, proyecto.sitio) : std::nullopt, &e);
  // Each entry's instant is read once, not in every comparison.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    // Entries of an undated type carry no instant, so the comparison ties for them and the key
    // decides. What still ties keeps the project's order, because the sort is stable.
    const auto o = orden_de_instantes(a.first, b.first);
    return (o != 0 ? o : orden_por_clave(*a.second, *b.second)) < 0;
  });
  std::vector<const Entrada*> fuera;
  fuera.reserve(v.size());
  for (auto& [s, e] : v) fuera.push_back(e);
  return fuera;
}

// The list for public pages: it drops entries that are for members in this language and keeps the
// order of de_tipo_todas. Drafts remain if listada lets them through, so callers that want
// published entries alone filter again.
std::vector<const Ctx::Entrada*> Ctx::de_tipo(const Tipo& tipo, std::string_view idioma) const {
  auto v = de_tipo_todas(tipo, idioma);
  std::erase_if(v, [&](const Entrada* e) { return cuentas::de_miembros(*e, idioma, proyecto.sitio); });
  return v;
}

// Holds just the languages in which the entry has an address; sitio sends the others to their home
// page.
Alternas Ctx::alternas(const Tipo& tipo, const Entrada& e) const {
  Alternas a;
  for (const auto& l : proyecto.sitio.languages)
    if (auto url = url_de(proyecto.sitio, tipo, e, l.code)) a[l.code] = std::move(*url);
  return a;
}

pelmo_plantilla::Lista Ctx::mapa_del_sitio(const Item& item) const {
  const auto& s = proyecto.sitio;
  Lista fuera;
  for (const auto& l : s.languages) {
    const std::string prefijo = s.prefijo(l.code);
    Mapa tipos;
    for (const auto& tipo : s.types) {
      auto entradas = de_tipo(tipo, l.code);
      // Drafts are removed even in a run that shows them, so the site map names published public
      // entries only.
      std::erase_if(entradas, [](const Entrada* e) { return e->estado != modelo::Estado::Publicado; });
      std::string nueva;
      // Takes the date of the first entry and doesn't compare dates, so it depends on the order
      // that de_tipo gives. It stays empty when there are no entries or that date can't be parsed.
      if (!entradas.empty())
        if (auto f = fechas::local(cabecera(entradas.front()->campo(s.base(), "date", s)))) nueva = dia_local(*f);
      Lista items;
      for (const auto* e : entradas) items.push_back(item(tipo, *e, l.code));
      tipos.poner(tipo.name, Valor::mapa({{"list", Valor::texto(tipo.list ? prefijo + *tipo.list : std::string())},
                                          {"newest", Valor::texto(std::move(nueva))},
                                          {"items", Valor(std::move(items))}}));
    }
    fuera.push_back(Valor::mapa(
        {{"code", Valor::texto(l.code)}, {"home", Valor::texto(prefijo + "/")}, {"types", Valor(std::move(tipos))}}));
  }
  return fuera;
}

// Joins the strings of the text-like fields, one to a line, and then the plain body without a
// length limit. Fields of other kinds, such as media, are skipped so that file names don't become
// search words.
std::string Ctx::texto_buscable(const Tipo& tipo, const Entrada& e, std::string_view idioma) const {
  std::string s;
  for (const auto& campo : tipo.fields) {
    using modelo::Clase;
    if (campo.kind != Clase::Texto && campo.kind != Clase::TextoLargo && campo.kind != Clase::Html &&
        campo.kind != Clase::Etiquetado && campo.kind != Clase::Bloques)
      continue;
    if (const auto* v = e.campo(idioma, campo.name, proyecto.sitio)) cadenas(*v, s);
  }
  s += markdown::plano(cuerpo(e, idioma), markdown::sin_limite);
  return s;
}

base::Resultado<std::string, pelmo_core::Defecto> Ctx::pagina(std::string_view nombre, const Valor& raiz) const {
  auto r = juego.renderizar(nombre, raiz);
  if (!r) return base::fallo(de_plantilla(r.error()));
  return std::move(*r);
}

// Resolves "media/a.png", "@type/key" and "@key"; the result is empty when nothing matches.
// Ordinary web links also arrive here from Markdown, and they find no entry.
std::optional<std::string> Ctx::resolver(std::string_view enlace, std::string_view idioma) const {
  const auto& s = proyecto.sitio;
  if (enlace.starts_with("media/")) return s.medios() + "/" + std::string(enlace.substr(6));
  while (enlace.starts_with('@')) enlace.remove_prefix(1);
  std::pair<std::string, std::string> par;
  // The first slash separates type from key, so "@docs/a/b" means the key "a/b" of the type
  // "docs". It also means that a key containing a slash can't be written without its type.
  if (const auto barra = enlace.find('/'); barra != std::string_view::npos) {
    par = {std::string(enlace.substr(0, barra)), std::string(enlace.substr(barra + 1))};
  } else {
    auto it = por_clave.find(enlace);
    if (it == por_clave.end() || it->second.empty()) return std::nullopt;
    // When several types share a key, the entry that comes first in the project wins.
    par = it->second.front();
  }
  auto it = por_tipo_clave.find(par);
  if (it == por_tipo_clave.end()) return std::nullopt;
  const auto* tipo = s.tipo(par.first);
  if (!tipo) return std::nullopt;
  // Without an address in the wanted language the link goes to the base language's page, and stays
  // unresolved if that is missing too.
  if (auto url = url_de(s, *tipo, *it->second, idioma)) return url;
  return url_de(s, *tipo, *it->second, s.base());
}

// Fills the slots in two parallel passes, bodies first and then values. Each job writes to its own
// element of a vector sized beforehand, so no lock is needed. It must finish before other threads
// use this object, because it replaces hechos_.
void Ctx::preparar(unsigned hilos) {
  const auto& langs = proyecto.sitio.languages;
  const std::size_t n = proyecto.entradas.size() * langs.size();
  std::vector<Hecho> hechos(n);
  base::en_paralelo(n, hilos, [&](std::size_t i) {
    // The reverse of the index in hecho: with three languages, job 7 is entry 7 / 3 = 2 in
    // language 7 % 3 = 1.
    const auto& e = proyecto.entradas[i / langs.size()];
    const auto& codigo = langs[i % langs.size()].code;
    const auto* tipo = proyecto.sitio.tipo(e.tipo);
    // A skipped slot stays marked as not ready, and cuerpo and entrada compute its result when
    // asked.
    if (!tipo || !listada(e) || !e.version(codigo)) return;
    hechos[i].cuerpo = cuerpo(e, codigo);
    hechos[i].cuerpo_listo = true;
  });
  // Values read their own body from the slots filled above, so they come in a second pass.
  hechos_ = std::move(hechos);
  // Values are collected apart and moved in after the pass, so hechos_ isn't written to while the
  // threads read it.
  std::vector<Valor> valores(n);
  base::en_paralelo(n, hilos, [&](std::size_t i) {
    if (!hechos_[i].cuerpo_listo) return;
    const auto& e = proyecto.entradas[i / langs.size()];
    valores[i] = entrada(*proyecto.sitio.tipo(e.tipo), e, langs[i % langs.size()].code);
  });
  for (std::size_t i = 0; i < n; ++i) {
    hechos_[i].valor = std::move(valores[i]);
    hechos_[i].valor_listo = hechos_[i].cuerpo_listo;
    std::string().swap(hechos_[i].cuerpo);  // the value holds the body from now on
  }
}

}  // namespace pelmo_proyectar
